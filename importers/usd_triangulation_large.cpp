#include "importers/usd_triangulation_large.h"

#include <algorithm>
#include <cmath>

#include "assets/scratch_scope.h"

namespace vorn {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// Walks around the outline that find no ear before the face is fanned: a
// simple polygon always has one, a self-intersecting one may not.
constexpr uint32_t kMaxRescans = 4;
// Blocker candidates (grid cells or list entries) past which an ear test is
// put off while cheaper ears remain.
constexpr uint64_t kCheapSearch = 64;

enum class EEarTest : uint8_t { No, Yes, Later };

// Only a corner that is not strictly convex (reflex, or flat: on a line
// with its neighbours, where it may sit on an ear's diagonal) can lie inside
// the triangle of a convex corner of a simple polygon when any corner does,
// so blockers are looked up among those alone. They sit in two intrusive
// lists: one of all of them, and one per cell of a uniform grid over the
// projected polygon. Such a corner only ever turns convex as ears are cut, so
// the lists only shrink.
struct ReflexSet {
    double minU = 0, minV = 0, cell = 1;
    uint32_t sideU = 1, sideV = 1;
    uint32_t* cellHeads = nullptr;  // sideU * sideV
    uint32_t* cellOf = nullptr;     // kNone for a corner in no list
    uint32_t* cellPrev = nullptr;
    uint32_t* cellNext = nullptr;
    uint32_t* allPrev = nullptr;
    uint32_t* allNext = nullptr;
    uint32_t allHead = kNone;
    uint32_t count = 0;

    // Cells about square, about as many as corners, whatever the aspect.
    void shape(double width, double height, uint32_t n) {
        const double area = width * height;
        cell = area > 0.0 ? std::sqrt(area / n) : std::max(width, height) / n;
        if (!(cell > 0.0)) cell = 1.0;
        sideU = uint32_t(std::clamp(std::ceil(width / cell), 1.0, double(n)));
        sideV = uint32_t(std::clamp(std::ceil(height / cell), 1.0, double(n)));
        while (uint64_t(sideU) * sideV > 4ull * n) {
            sideU = (sideU + 1) / 2;
            sideV = (sideV + 1) / 2;
            cell *= 2.0;
        }
    }
    static uint32_t clamp_cell(double c, uint32_t side) {
        if (!(c > 0.0)) return 0;
        return c >= double(side - 1) ? side - 1 : uint32_t(c);
    }
    uint32_t column(double u) const { return clamp_cell((u - minU) / cell, sideU); }
    uint32_t row(double v) const { return clamp_cell((v - minV) / cell, sideV); }

    static void link(uint32_t v, uint32_t& head, uint32_t* prev, uint32_t* next) {
        prev[v] = kNone;
        next[v] = head;
        if (head != kNone) prev[head] = v;
        head = v;
    }
    static void unlink(uint32_t v, uint32_t& head, uint32_t* prev, uint32_t* next) {
        if (prev[v] != kNone) next[prev[v]] = next[v];
        else head = next[v];
        if (next[v] != kNone) prev[next[v]] = prev[v];
    }
    void add(uint32_t v, PolygonPoint2d p) {
        cellOf[v] = row(p.v) * sideU + column(p.u);
        link(v, cellHeads[cellOf[v]], cellPrev, cellNext);
        link(v, allHead, allPrev, allNext);
        ++count;
    }
    void remove(uint32_t v) {
        if (cellOf[v] == kNone) return;
        unlink(v, cellHeads[cellOf[v]], cellPrev, cellNext);
        unlink(v, allHead, allPrev, allNext);
        cellOf[v] = kNone;
        --count;
    }
};

struct LargeClipper {
    const PolygonPoint2d* q;
    double s, e;
    uint32_t* prev;
    uint32_t* next;
    uint8_t* ear;
    uint8_t* stale;  // the ear flag is out of date
    ReflexSet reflex;
    double slack = 0;  // widens a triangle's box so corners on its edges are found
    mutable uint64_t steps = 0;

    double turn(uint32_t b) const { return polygon_cross_2d(q[prev[b]], q[b], q[next[b]]) * s; }

    struct Box {
        double lowU, highU, lowV, highV;
        bool holds(PolygonPoint2d p) const { return p.u >= lowU && p.u <= highU && p.v >= lowV && p.v <= highV; }
    };

    // The box test first: for the zero-area triangle of a flat corner the
    // edge tolerance would take in its whole line, not just the segment.
    bool blocks(uint32_t v, uint32_t a, uint32_t b, uint32_t c, const Box& box) const {
        ++steps;
        return v != a && v != b && v != c && box.holds(q[v]) && point_in_triangle_2d(q[v], q[a], q[b], q[c], s, e);
    }

    // A convex corner, or a flat one between its neighbours (a corner on a
    // straight run of the outline, or a repeated point), with no blocker in
    // its triangle. Cutting flat corners costs zero-area triangles but lets
    // straight runs collapse cheaply instead of being fanned from far away.
    // With cheapOnly a corner whose triangle would take long to search is
    // put off: cheap ears first keeps a long triangle from being searched
    // again and again while the outline around it changes (the corner at the
    // end of a comb's spine).
    EEarTest test_ear(uint32_t b, bool cheapOnly) const {
        const uint32_t a = prev[b], c = next[b];
        const PolygonPoint2d qa = q[a], qb = q[b], qc = q[c];
        const double t = turn(b);
        if (!(t > e)) {
            if (!(t >= -e)) return EEarTest::No;
            const double along = (qb.u - qa.u) * (qc.u - qb.u) + (qb.v - qa.v) * (qc.v - qb.v);
            if (!(along >= 0.0)) return EEarTest::No;  // a spike: the outline turns back on itself
        }
        if (reflex.count == 0) return EEarTest::Yes;
        const Box box = {std::min({qa.u, qb.u, qc.u}) - slack, std::max({qa.u, qb.u, qc.u}) + slack,
                         std::min({qa.v, qb.v, qc.v}) - slack, std::max({qa.v, qb.v, qc.v}) + slack};
        const uint32_t u0 = reflex.column(box.lowU), u1 = reflex.column(box.highU);
        const uint32_t v0 = reflex.row(box.lowV), v1 = reflex.row(box.highV);
        const uint64_t cellCount = uint64_t(u1 - u0 + 1) * (v1 - v0 + 1);
        if (cheapOnly && std::min<uint64_t>(cellCount, reflex.count) > kCheapSearch) return EEarTest::Later;
        // A long thin triangle covers more cells than there are blockers
        // left: walking those is cheaper.
        if (cellCount > reflex.count) {
            for (uint32_t v = reflex.allHead; v != kNone; v = reflex.allNext[v])
                if (blocks(v, a, b, c, box)) return EEarTest::No;
            return EEarTest::Yes;
        }
        for (uint32_t cv = v0; cv <= v1; ++cv) {
            for (uint32_t cu = u0; cu <= u1; ++cu) {
                ++steps;
                for (uint32_t v = reflex.cellHeads[cv * reflex.sideU + cu]; v != kNone; v = reflex.cellNext[v])
                    if (blocks(v, a, b, c, box)) return EEarTest::No;
            }
        }
        return EEarTest::Yes;
    }

    // A corner whose neighbours changed: a blocker among them may have
    // turned convex, and its ear flag is found out again when the walk next
    // reaches it, not at once, so a long triangle that keeps changing (the
    // spine of a comb) is not tested again for every tooth.
    void touch(uint32_t v) {
        if (reflex.cellOf[v] != kNone && turn(v) > e) reflex.remove(v);
        stale[v] = 1;
    }
    bool ear_now(uint32_t v, bool cheapOnly) {
        if (stale[v]) {
            const EEarTest test = test_ear(v, cheapOnly);
            if (test == EEarTest::Later) return false;
            stale[v] = 0;
            ear[v] = test == EEarTest::Yes ? 1 : 0;
        }
        return ear[v] != 0;
    }
};

}  // namespace

ELargeClipResult clip_large_polygon(const PolygonPoint2d* q, uint32_t n, double s, double e, uint64_t budget,
                                    Vector<uint32_t>& out, uint64_t& steps) {
    steps = 0;
    double minU = q[0].u, maxU = q[0].u, minV = q[0].v, maxV = q[0].v;
    for (uint32_t k = 1; k < n; ++k) {
        minU = std::min(minU, q[k].u), maxU = std::max(maxU, q[k].u);
        minV = std::min(minV, q[k].v), maxV = std::max(maxV, q[k].v);
    }
    // A non-finite extent means a corner at infinity: no ear can be proven.
    if (!std::isfinite(maxU - minU) || !std::isfinite(maxV - minV) || !std::isfinite(e)) return ELargeClipResult::NoEar;

    ReflexSet reflex;
    reflex.shape(maxU - minU, maxV - minV, n);
    reflex.minU = minU;
    reflex.minV = minV;
    const uint64_t cells = uint64_t(reflex.sideU) * reflex.sideV;
    const uint64_t bytes = (cells + 1) * 4 + uint64_t(n) * (8 * 4 + 2) + 16 * 8;
    ScratchScope scratch(memory_globals::get_system_allocator(), bytes);
    auto* block = static_cast<uint8_t*>(scratch.allocator->allocate(bytes, 8));
    if (block == nullptr) return ELargeClipResult::NoMemory;

    uint8_t* cursor = block;
    auto take = [&cursor](uint64_t count, uint64_t size) {
        uint8_t* at = cursor;
        cursor += (count * size + 7) & ~uint64_t(7);
        return at;
    };
    auto take_u32 = [&take](uint64_t count) { return reinterpret_cast<uint32_t*>(take(count, 4)); };
    reflex.cellHeads = take_u32(cells);
    reflex.cellOf = take_u32(n);
    reflex.cellPrev = take_u32(n);
    reflex.cellNext = take_u32(n);
    reflex.allPrev = take_u32(n);
    reflex.allNext = take_u32(n);
    LargeClipper clip{q, s, e, take_u32(n), take_u32(n), take(n, 1), take(n, 1)};
    std::fill(reflex.cellHeads, reflex.cellHeads + cells, kNone);
    for (uint32_t k = 0; k < n; ++k) {
        clip.prev[k] = (k + n - 1) % n;
        clip.next[k] = (k + 1) % n;
        clip.stale[k] = 1;
        reflex.cellOf[k] = kNone;
    }
    clip.reflex = reflex;
    for (uint32_t k = 0; k < n; ++k)
        if (!(clip.turn(k) > e)) clip.reflex.add(k, q[k]);
    clip.slack = std::max(maxU - minU, maxV - minV) * 1e-12;

    // Walk the outline, cutting each ear met and going on from the corner
    // before it, so a run of ears (the end of a long corridor) is eaten in
    // one go. A walk once around without a cheap ear is followed by one that
    // searches every triangle in full; one without any ear either proves
    // there is none or, with flags gone stale through a blocker cut
    // elsewhere, is retried with every flag found out again, a few times.
    const uint32_t mark = out.size();
    uint32_t remaining = n;
    uint32_t misses = 0;
    uint32_t rescans = 0;
    bool cheapOnly = true;
    uint32_t v = 0;
    while (remaining > 3 && clip.steps <= budget) {
        ++clip.steps;
        if (!clip.ear_now(v, cheapOnly)) {
            v = clip.next[v];
            if (++misses < remaining) continue;
            misses = 0;
            if (cheapOnly) {
                cheapOnly = false;
                continue;
            }
            if (rescans++ == kMaxRescans) break;
            for (uint32_t k = 0, w = v; k < remaining; ++k, w = clip.next[w]) clip.stale[w] = 1;
            continue;
        }
        const uint32_t a = clip.prev[v], c = clip.next[v];
        out.push_back(a);
        out.push_back(v);
        out.push_back(c);
        clip.reflex.remove(v);  // a flat ear was a blocker
        clip.next[a] = c;
        clip.prev[c] = a;
        --remaining;
        clip.touch(a);
        clip.touch(c);
        misses = 0;
        cheapOnly = true;
        v = a;
    }
    const uint32_t start = v;
    const bool done = remaining == 3;
    if (done) {
        out.push_back(start);
        out.push_back(clip.next[start]);
        out.push_back(clip.next[clip.next[start]]);
    } else {
        out.resize(mark);
    }
    scratch.allocator->deallocate(block);
    steps = clip.steps;
    return done ? ELargeClipResult::Done : ELargeClipResult::NoEar;
}

}  // namespace vorn
