#include "importers/usd_triangulation_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/scratch_scope.h"

namespace vorn {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr double kTwoPi = 6.283185307179586;

// What a corner is to a sweep from the top down (counter-clockwise outline).
enum class ECorner : uint8_t {
    Start,  // both neighbours below, convex: a piece begins
    Split,  // both neighbours below, reflex: a piece must be split above it
    End,    // both neighbours above, convex: a piece ends
    Merge,  // both neighbours above, reflex: two pieces meet
    Down,   // on a chain going down: the inside lies to its right
    Up,     // on a chain going up: the inside lies to its left
};

// Whether an outline the sweep could not cut crosses itself.
enum class ECrossing : uint8_t {
    None,     // no two edges cross (they may touch)
    Found,    // two edges cross at a point inside both
    Unknown,  // too degenerate to tell within the work allowed
};

uint64_t mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double cross(PolygonPoint2d a, PolygonPoint2d b, PolygonPoint2d c) { return polygon_cross_2d(a, b, c); }

struct Block {
    uint8_t* cursor;
    template <typename T>
    T* take(uint64_t count) {
        T* at = reinterpret_cast<T*>(cursor);
        cursor += (count * sizeof(T) + 7) & ~uint64_t(7);
        return at;
    }
    template <typename T>
    static uint64_t bytes(uint64_t count) {
        return (count * sizeof(T) + 7) & ~uint64_t(7);
    }
};

// The corners that remain once runs of repeated positions are dropped, in
// counter-clockwise order, and everything the sweep and the pieces need.
struct Sweep {
    const PolygonPoint2d* q = nullptr;
    uint32_t m = 0;
    uint32_t* corner = nullptr;  // kept corner -> polygon-local index
    uint32_t* rank = nullptr;    // kept corner -> place in the sweep (0 = top)
    uint32_t* order = nullptr;   // place in the sweep -> kept corner
    ECorner* kind = nullptr;
    // Per edge k (kept corner k to k + 1): the corner below which a diagonal
    // may go, and the edge's node in the tree of edges the sweep line
    // crosses that have the inside to their right.
    uint32_t* helper = nullptr;
    uint32_t* left = nullptr;
    uint32_t* right = nullptr;
    uint32_t* priority = nullptr;
    uint32_t root = kNone;
    uint32_t* diagonals = nullptr;  // pairs of kept corners
    uint32_t diagonalCount = 0;
    uint64_t work = 0;
    // Priorities depend on the polygon, so no outline can be drawn to match
    // them and unbalance the tree.
    uint64_t salt = 0;

    PolygonPoint2d at(uint32_t k) const { return q[corner[k]]; }
    uint32_t next(uint32_t k) const { return k + 1 == m ? 0 : k + 1; }
    uint32_t prev(uint32_t k) const { return k == 0 ? m - 1 : k - 1; }

    // Where edge e meets the sweep line through p. A level edge lies along
    // the line: the point of it nearest p, so it passes through p when p is
    // on it.
    double x_at(uint32_t e, PolygonPoint2d p) const {
        PolygonPoint2d a = at(e), b = at(next(e));
        if (rank[next(e)] < rank[e]) std::swap(a, b);  // a the upper end
        if (a.v == b.v) return std::clamp(p.u, a.u, b.u);
        if (p.v >= a.v) return a.u;
        if (p.v <= b.v) return b.u;
        return a.u + (b.u - a.u) * ((a.v - p.v) / (a.v - b.v));
    }

    // Treap over the edges, ordered left to right along the sweep line;
    // split and merge walk down without recursion.
    template <typename GoesLeft>
    void split(uint32_t t, GoesLeft goesLeft, uint32_t& outLeft, uint32_t& outRight) {
        uint32_t* l = &outLeft;
        uint32_t* r = &outRight;
        while (t != kNone) {
            ++work;
            if (goesLeft(t)) {
                *l = t;
                l = &right[t];
                t = right[t];
            } else {
                *r = t;
                r = &left[t];
                t = left[t];
            }
        }
        *l = kNone;
        *r = kNone;
    }
    uint32_t merge(uint32_t a, uint32_t b) {
        uint32_t top = kNone;
        uint32_t* slot = &top;
        while (a != kNone && b != kNone) {
            ++work;
            if (priority[a] > priority[b]) {
                *slot = a;
                slot = &right[a];
                a = right[a];
            } else {
                *slot = b;
                slot = &left[b];
                b = left[b];
            }
        }
        *slot = a != kNone ? a : b;
        return top;
    }
    // The edges left of p, through p and right of p.
    void split3(PolygonPoint2d p, uint32_t& l, uint32_t& through, uint32_t& r) {
        uint32_t rest;
        split(root, [&](uint32_t e) { return x_at(e, p) < p.u; }, l, rest);
        split(rest, [&](uint32_t e) { return x_at(e, p) <= p.u; }, through, r);
    }

    // In a simple polygon no edge of the tree passes through a corner being
    // handled, except the one that ends there: anything else means the
    // outline touches or crosses itself, and the sweep gives up.
    bool insert(uint32_t e) {
        uint32_t l, through, r;
        split3(at(e), l, through, r);
        if (through != kNone) {
            root = merge(merge(l, through), r);
            return false;
        }
        left[e] = right[e] = kNone;
        root = merge(merge(l, e), r);
        return true;
    }
    bool remove(uint32_t e, uint32_t v) {
        uint32_t l, through, r;
        split3(at(v), l, through, r);
        const bool alone = through == e && left[e] == kNone && right[e] == kNone;
        root = merge(l, alone ? r : merge(through, r));
        return alone;
    }
    // The edge directly left of corner v, or kNone.
    uint32_t left_of(uint32_t v) {
        uint32_t l, through, r;
        split3(at(v), l, through, r);
        uint32_t found = kNone;
        if (through == kNone) {
            for (uint32_t t = l; t != kNone; t = right[t]) {
                ++work;
                found = t;
            }
        }
        root = merge(merge(l, through), r);
        return found;
    }

    bool helper_is_merge(uint32_t e) const { return helper[e] != kNone && kind[helper[e]] == ECorner::Merge; }
    bool diagonal(uint32_t a, uint32_t b) {
        // A simple polygon of m corners takes at most m - 3 diagonals.
        if (a == b || b == kNone || diagonalCount + 3 >= m) return false;
        diagonals[2 * diagonalCount] = a;
        diagonals[2 * diagonalCount + 1] = b;
        ++diagonalCount;
        return true;
    }

    // Adds the diagonals that leave only y-monotone pieces.
    bool run() {
        for (uint32_t k = 0; k < m; ++k) {
            helper[k] = kNone;
            priority[k] = uint32_t(mix64(k + salt) >> 32);
        }
        for (uint32_t k = 0; k < m; ++k) {
            const bool prevBelow = rank[prev(k)] > rank[k], nextBelow = rank[next(k)] > rank[k];
            const bool convex = cross(at(prev(k)), at(k), at(next(k))) > 0.0;
            if (prevBelow && nextBelow) kind[k] = convex ? ECorner::Start : ECorner::Split;
            else if (!prevBelow && !nextBelow) kind[k] = convex ? ECorner::End : ECorner::Merge;
            else kind[k] = nextBelow ? ECorner::Down : ECorner::Up;
        }
        for (uint32_t place = 0; place < m; ++place) {
            const uint32_t v = order[place];
            const uint32_t in = prev(v);  // the edge that ends at v
            switch (kind[v]) {
                case ECorner::Start:
                    if (!insert(v)) return false;
                    helper[v] = v;
                    break;
                case ECorner::End:
                    if (helper[in] == kNone) return false;
                    if (helper_is_merge(in) && !diagonal(v, helper[in])) return false;
                    if (!remove(in, v)) return false;
                    break;
                case ECorner::Split: {
                    const uint32_t e = left_of(v);
                    if (e == kNone || !diagonal(v, helper[e])) return false;
                    helper[e] = v;
                    if (!insert(v)) return false;
                    helper[v] = v;
                    break;
                }
                case ECorner::Merge: {
                    if (helper[in] == kNone) return false;
                    if (helper_is_merge(in) && !diagonal(v, helper[in])) return false;
                    if (!remove(in, v)) return false;
                    const uint32_t e = left_of(v);
                    if (e == kNone || helper[e] == kNone) return false;
                    if (helper_is_merge(e) && !diagonal(v, helper[e])) return false;
                    helper[e] = v;
                    break;
                }
                case ECorner::Down:
                    if (helper[in] == kNone) return false;
                    if (helper_is_merge(in) && !diagonal(v, helper[in])) return false;
                    if (!remove(in, v) || !insert(v)) return false;
                    helper[v] = v;
                    break;
                case ECorner::Up: {
                    const uint32_t e = left_of(v);
                    if (e == kNone || helper[e] == kNone) return false;
                    if (helper_is_merge(e) && !diagonal(v, helper[e])) return false;
                    helper[e] = v;
                    break;
                }
            }
        }
        return root == kNone;
    }

    // The sign of cross(a, b, c), 0 where rounding could have decided it.
    static int orientation(PolygonPoint2d a, PolygonPoint2d b, PolygonPoint2d c) {
        const double left = (b.u - a.u) * (c.v - a.v), right = (b.v - a.v) * (c.u - a.u);
        const double bound = 1e-14 * (std::fabs(left) + std::fabs(right));
        const double value = left - right;
        return value > bound ? 1 : value < -bound ? -1 : 0;
    }
    // Edges e and f meet at a point inside both, clearly: not at a corner,
    // not along each other.
    bool cross_properly(uint32_t e, uint32_t f) const {
        const PolygonPoint2d a = at(e), b = at(next(e)), c = at(f), d = at(next(f));
        return orientation(a, b, c) * orientation(a, b, d) < 0 && orientation(c, d, a) * orientation(c, d, b) < 0;
    }
    // Edge e runs from its upper end down to its lower one.
    uint32_t upper(uint32_t e) const { return rank[e] < rank[next(e)] ? e : next(e); }
    uint32_t lower(uint32_t e) const { return rank[e] < rank[next(e)] ? next(e) : e; }
    // Whether e lies left of f just below a point on both, by their directions
    // down from it; edges along each other by their index.
    bool left_below(uint32_t e, uint32_t f) const {
        const PolygonPoint2d eu = at(upper(e)), el = at(lower(e)), fu = at(upper(f)), fl = at(lower(f));
        const double turn = (el.u - eu.u) * (fl.v - fu.v) - (el.v - eu.v) * (fl.u - fu.u);
        return turn != 0.0 ? turn > 0.0 : e < f;
    }

    // Whether the outline crosses itself, by Shamos and Hoey's sweep: every
    // edge is in the tree from its upper end to its lower one, and edges are
    // tested when they become neighbours there, where the first crossing
    // always is. Edges through the corner being handled (the outline touching
    // itself) are ordered by where they run below it. Rounding can hide a
    // crossing but not make one: each is confirmed by cross_properly.
    // Unknown when the tree stops agreeing with the outline or the work
    // passes budget. group and trail hold m entries each.
    ECrossing find_crossing(uint32_t* group, uint32_t* trail, uint64_t budget) {
        root = kNone;
        const uint64_t start = work;
        for (uint32_t place = 0; place < m; ++place) {
            if (work - start > budget) return ECrossing::Unknown;
            const uint32_t v = order[place];
            const uint32_t edges[2] = {prev(v), v};  // in and out of v
            uint32_t l, through, r;
            split3(at(v), l, through, r);
            // The edges through v, left to right, without those that end there.
            uint32_t count = 0, depth = 0, ended = 0;
            for (uint32_t t = through; t != kNone || depth > 0;) {
                ++work;
                if (t != kNone) {
                    trail[depth++] = t;
                    t = left[t];
                    continue;
                }
                t = trail[--depth];
                if (lower(t) == v) ++ended;
                else group[count++] = t;
                t = right[t];
            }
            uint32_t expected = 0;
            for (uint32_t e : edges) expected += lower(e) == v ? 1 : 0;
            if (ended != expected) return ECrossing::Unknown;
            for (uint32_t e : edges) {
                if (upper(e) != v) continue;
                uint32_t k = count++;
                for (; k > 0 && left_below(e, group[k - 1]); --k) {
                    ++work;
                    group[k] = group[k - 1];
                }
                group[k] = e;
            }
            uint32_t before = kNone, after = kNone;
            for (uint32_t t = l; t != kNone; t = right[t], ++work) before = t;
            for (uint32_t t = r; t != kNone; t = left[t], ++work) after = t;
            uint32_t previous = before;
            for (uint32_t k = 0; k <= count; ++k) {
                const uint32_t e = k < count ? group[k] : after;
                if (previous != kNone && e != kNone && cross_properly(previous, e)) return ECrossing::Found;
                previous = e;
            }
            through = kNone;
            for (uint32_t k = 0; k < count; ++k) {
                left[group[k]] = right[group[k]] = kNone;
                through = merge(through, group[k]);
            }
            root = merge(merge(l, through), r);
        }
        return ECrossing::None;
    }
};

// The triangles as they are found, checked as they go: none may turn
// against the polygon, and together they must cover its area.
struct Emitter {
    const Sweep* sweep;
    Vector<uint32_t>* out;
    bool clockwise;
    double tolerance;  // of one triangle's doubled area
    double covered = 0.0;
    bool flipped = false;

    void corners(uint32_t a, uint32_t b, uint32_t c) {
        const PolygonPoint2d pa = sweep->q[a], pb = sweep->q[b], pc = sweep->q[c];
        // Found counter-clockwise whatever the polygon's winding; written out
        // in that winding.
        const double area = cross(pa, pb, pc);
        if (area < -tolerance) flipped = true;
        covered += area;
        out->push_back(a);
        out->push_back(clockwise ? c : b);
        out->push_back(clockwise ? b : c);
    }
    // Three kept corners, counter-clockwise.
    void kept(uint32_t a, uint32_t b, uint32_t c) { corners(sweep->corner[a], sweep->corner[b], sweep->corner[c]); }
};

// Cuts one y-monotone piece, its kept corners counter-clockwise in face[0 ..
// length), in one pass down its two chains. Scratch: sorted, chain and stack
// of length entries. Any piece gives length - 2 triangles; a piece that is
// not monotone (a polygon that is not simple) gives wrong ones, which the
// checks catch.
void cut_monotone(const Sweep& sweep, Emitter& emit, const uint32_t* face, uint32_t length, uint32_t* sorted,
                  uint8_t* chain, uint32_t* stack, uint64_t& work) {
    if (length == 3) {
        emit.kept(face[0], face[1], face[2]);
        return;
    }
    uint32_t top = 0, bottom = 0;
    for (uint32_t i = 1; i < length; ++i) {
        if (sweep.rank[face[i]] < sweep.rank[face[top]]) top = i;
        if (sweep.rank[face[i]] > sweep.rank[face[bottom]]) bottom = i;
    }
    // Counter-clockwise, the corners after the top run down the left chain
    // and those before it down the right one.
    enum : uint8_t { kLeft = 0, kRight = 1 };
    sorted[0] = face[top];
    chain[0] = kLeft;
    uint32_t i = top + 1 == length ? 0 : top + 1;
    uint32_t j = top == 0 ? length - 1 : top - 1;
    for (uint32_t count = 1; count + 1 < length; ++count) {
        ++work;
        const bool takeLeft = j == bottom || (i != bottom && sweep.rank[face[i]] < sweep.rank[face[j]]);
        if (takeLeft) {
            sorted[count] = face[i];
            chain[count] = kLeft;
            i = i + 1 == length ? 0 : i + 1;
        } else {
            sorted[count] = face[j];
            chain[count] = kRight;
            j = j == 0 ? length - 1 : j - 1;
        }
    }
    sorted[length - 1] = face[bottom];

    // s[k] above s[k + 1] on one chain, u on the other.
    auto fan = [&](uint32_t u, uint8_t uChain, uint32_t above, uint32_t below) {
        if (uChain == kRight) emit.kept(u, above, below);
        else emit.kept(u, below, above);
    };
    uint32_t depth = 0;
    stack[depth++] = 0;
    stack[depth++] = 1;
    for (uint32_t u = 2; u + 1 < length; ++u) {
        ++work;
        if (chain[u] != chain[stack[depth - 1]]) {
            for (uint32_t k = 0; k + 1 < depth; ++k) fan(sorted[u], chain[u], sorted[stack[k]], sorted[stack[k + 1]]);
            work += depth;
            stack[0] = u - 1;
            stack[1] = u;
            depth = 2;
            continue;
        }
        uint32_t last = stack[--depth];
        while (depth > 0) {
            ++work;
            const uint32_t above = stack[depth - 1];
            const PolygonPoint2d pu = sweep.at(sorted[u]), pl = sweep.at(sorted[last]), pa = sweep.at(sorted[above]);
            if (chain[u] == kLeft) {
                if (!(cross(pa, pl, pu) > 0.0)) break;
                emit.kept(sorted[above], sorted[last], sorted[u]);
            } else {
                if (!(cross(pu, pl, pa) > 0.0)) break;
                emit.kept(sorted[u], sorted[last], sorted[above]);
            }
            last = above;
            --depth;
        }
        stack[depth++] = last;
        stack[depth++] = u;
    }
    const uint8_t bottomChain = chain[stack[depth - 1]] == kLeft ? kRight : kLeft;
    for (uint32_t k = 0; k + 1 < depth; ++k)
        fan(sorted[length - 1], bottomChain, sorted[stack[k]], sorted[stack[k + 1]]);
    work += depth;
}

}  // namespace

ESweepResult triangulate_by_sweep(const PolygonPoint2d* q, uint32_t n, double s, double area2, Vector<uint32_t>& out,
                                  uint64_t* work) {
    if (work != nullptr) *work = 0;
    if (n < 3) return ESweepResult::Failed;
    // A corner at infinity or not a number: no order to sweep in.
    for (uint32_t k = 0; k < n; ++k)
        if (!std::isfinite(q[k].u) || !std::isfinite(q[k].v)) return ESweepResult::Failed;
    if (!std::isfinite(area2) || area2 == 0.0) return ESweepResult::Failed;
    const bool clockwise = s < 0.0;
    // Counter-clockwise position k -> polygon-local corner.
    auto ccw = [n, clockwise](uint32_t k) { return clockwise ? n - 1 - k : k; };
    auto same = [q](uint32_t a, uint32_t b) { return q[a].u == q[b].u && q[a].v == q[b].v; };

    // Start the walk at a corner that differs from the one before it, so no
    // run of repeated positions wraps around.
    uint32_t first = kNone;
    for (uint32_t k = 0; k < n && first == kNone; ++k)
        if (!same(ccw(k), ccw(k == 0 ? n - 1 : k - 1))) first = k;
    if (first == kNone) return ESweepResult::Failed;

    const uint64_t slots = 3ull * n;  // corners plus both ends of at most n - 3 diagonals
    const uint64_t bytes = Block::bytes<uint32_t>(n) * 8 + Block::bytes<ECorner>(n) + Block::bytes<uint32_t>(2ull * n) +
                           Block::bytes<uint32_t>(n + 1ull) + Block::bytes<uint64_t>(slots) + Block::bytes<uint8_t>(slots) +
                           Block::bytes<uint32_t>(2ull * n) + Block::bytes<uint32_t>(slots) * 3 +
                           Block::bytes<uint8_t>(slots) + 64;
    ScratchScope scratch(memory_globals::get_system_allocator(), bytes);
    auto* memory = static_cast<uint8_t*>(scratch.allocator->allocate(bytes, 8));
    if (memory == nullptr) return ESweepResult::NoMemory;
    Block block{memory};

    Sweep sweep;
    sweep.q = q;
    uint64_t areaBits;
    std::memcpy(&areaBits, &area2, sizeof(areaBits));
    sweep.salt = mix64(areaBits);
    sweep.corner = block.take<uint32_t>(n);
    sweep.rank = block.take<uint32_t>(n);
    sweep.order = block.take<uint32_t>(n);
    sweep.kind = block.take<ECorner>(n);
    sweep.helper = block.take<uint32_t>(n);
    sweep.left = block.take<uint32_t>(n);
    sweep.right = block.take<uint32_t>(n);
    sweep.priority = block.take<uint32_t>(n);
    sweep.diagonals = block.take<uint32_t>(2ull * n);
    uint32_t* slotStart = block.take<uint32_t>(n + 1ull);
    uint64_t* slot = block.take<uint64_t>(slots);  // target << 32 | diagonal (kNone for the edge)
    uint8_t* visited = block.take<uint8_t>(slots);
    uint32_t* slotOfEnd = block.take<uint32_t>(2ull * n);
    uint32_t* face = block.take<uint32_t>(slots);
    uint32_t* sorted = block.take<uint32_t>(slots);
    uint32_t* stack = block.take<uint32_t>(slots);
    uint8_t* chain = block.take<uint8_t>(slots);

    const uint32_t mark = out.size();
    Emitter emit{&sweep, &out, clockwise, std::fabs(area2) * 1e-9};
    bool ranked = false;
    auto fail = [&]() {
        out.resize(mark);
        // No clipping tiles an outline that crosses itself, and one too
        // degenerate to tell within about the sweep's own work is not worth
        // the clipper's budget either.
        const uint32_t m = sweep.m;
        const ECrossing crossing =
            ranked ? sweep.find_crossing(face, stack, 4ull * m * (uint64_t(std::log2(double(m))) + 1)) : ECrossing::None;
        scratch.allocator->deallocate(memory);
        if (work != nullptr) *work = sweep.work;
        return crossing == ECrossing::None ? ESweepResult::Failed : ESweepResult::Refused;
    };

    // Keep the first corner of every run of one position; each later corner
    // of a run goes as a flat triangle with the next kept corner, which is
    // how the outline leaves the run.
    uint32_t m = 0;
    for (uint32_t t = 0; t < n; ++t) {
        const uint32_t k = ccw((first + t) % n);
        if (t == 0 || !same(k, sweep.corner[m - 1])) sweep.corner[m++] = k;
    }
    {
        uint32_t kept = 0;
        for (uint32_t t = 0; t < n; ++t) {
            const uint32_t k = ccw((first + t) % n);
            if (kept < m && sweep.corner[kept] == k) {
                ++kept;
                continue;
            }
            const uint32_t after = kept < m ? sweep.corner[kept] : sweep.corner[0];
            emit.corners(ccw((first + t + n - 1) % n), k, after);
        }
    }
    sweep.m = m;
    if (m < 3) return fail();

    // The sweep runs top down; level corners left to right, as if the plane
    // were turned a little clockwise; repeated positions by their order.
    for (uint32_t k = 0; k < m; ++k) sweep.order[k] = k;
    std::sort(sweep.order, sweep.order + m, [&sweep](uint32_t a, uint32_t b) {
        const PolygonPoint2d pa = sweep.at(a), pb = sweep.at(b);
        if (pa.v != pb.v) return pa.v > pb.v;
        if (pa.u != pb.u) return pa.u < pb.u;
        return a < b;
    });
    for (uint32_t place = 0; place < m; ++place) sweep.rank[sweep.order[place]] = place;
    sweep.work += uint64_t(m) * uint64_t(std::log2(double(m)) + 1.0);
    ranked = true;
    if (!sweep.run()) return fail();

    // The pieces: around each corner, its outgoing edge and then its
    // diagonals counter-clockwise; a piece's next side leaves the corner it
    // reaches just clockwise of the side it came in by.
    const uint32_t diagonalCount = sweep.diagonalCount;
    for (uint32_t k = 0; k <= m; ++k) slotStart[k] = 0;
    for (uint32_t d = 0; d < 2 * diagonalCount; ++d) ++slotStart[sweep.diagonals[d] + 1];
    for (uint32_t k = 0; k < m; ++k) slotStart[k + 1] += slotStart[k] + 1;
    const uint32_t slotCount = slotStart[m];
    for (uint32_t k = 0; k < m; ++k) {
        slot[slotStart[k]] = uint64_t(sweep.next(k)) << 32 | kNone;
        sweep.helper[k] = slotStart[k] + 1;  // fill cursor
    }
    for (uint32_t d = 0; d < diagonalCount; ++d) {
        const uint32_t a = sweep.diagonals[2 * d], b = sweep.diagonals[2 * d + 1];
        slot[sweep.helper[a]++] = uint64_t(b) << 32 | d;
        slot[sweep.helper[b]++] = uint64_t(a) << 32 | d;
    }
    for (uint32_t k = 0; k < m; ++k) {
        const uint32_t begin = slotStart[k] + 1, end = slotStart[k + 1];
        if (end - begin < 2) continue;
        const PolygonPoint2d o = sweep.at(k), ahead = sweep.at(sweep.next(k));
        const double du = ahead.u - o.u, dv = ahead.v - o.v;
        auto angle = [&](uint64_t entry) {
            const PolygonPoint2d p = sweep.at(uint32_t(entry >> 32));
            const double pu = p.u - o.u, pv = p.v - o.v;
            const double a = std::atan2(du * pv - dv * pu, du * pu + dv * pv);
            return a < 0.0 ? a + kTwoPi : a;
        };
        std::sort(slot + begin, slot + end, [&](uint64_t x, uint64_t y) {
            const double ax = angle(x), ay = angle(y);
            return ax != ay ? ax < ay : x < y;
        });
        sweep.work += uint64_t(end - begin) * uint64_t(std::log2(double(end - begin)) + 1.0);
    }
    for (uint32_t k = 0; k < m; ++k) {
        for (uint32_t h = slotStart[k] + 1; h < slotStart[k + 1]; ++h) {
            const uint32_t d = uint32_t(slot[h]);
            slotOfEnd[2 * d + (sweep.diagonals[2 * d] == k ? 0 : 1)] = h;
        }
    }
    for (uint32_t h = 0; h < slotCount; ++h) visited[h] = 0;

    for (uint32_t k = 0; k < m; ++k) {
        for (uint32_t h = slotStart[k]; h < slotStart[k + 1]; ++h) {
            if (visited[h]) continue;
            uint32_t length = 0, at = h, c = k;
            do {
                if (visited[at] || length == slotCount) return fail();
                visited[at] = 1;
                face[length++] = c;
                const uint32_t w = uint32_t(slot[at] >> 32), d = uint32_t(slot[at]);
                if (d == kNone) {
                    at = slotStart[w + 1] - 1;  // w's last side: the edge in from c is last around w
                } else {
                    const uint32_t twin = slotOfEnd[2 * d + (sweep.diagonals[2 * d] == w ? 0 : 1)];
                    at = twin - 1;
                }
                c = w;
            } while (at != h);
            sweep.work += length;
            if (length < 3) return fail();
            cut_monotone(sweep, emit, face, length, sorted, chain, stack, sweep.work);
        }
    }

    const double area = std::fabs(area2);
    const bool whole = out.size() - mark == 3ull * (n - 2) && !emit.flipped &&
                       std::fabs(emit.covered - area) <= area * 1e-6;
    if (!whole) return fail();
    scratch.allocator->deallocate(memory);
    if (work != nullptr) *work = sweep.work;
    return ESweepResult::Done;
}

}  // namespace vorn
