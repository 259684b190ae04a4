#pragma once
// The kinematic tree of a URDF robot as its joints are read, answering
// whether a link lies on another's chain to the root in amortised
// logarithmic time (a link-cut tree over splay trees), so that refusing the
// joints that would close a loop costs about linear time however the file
// orders them. Walking a parent chain per joint costs one step per link of
// the chain: a long chain and many joints naming a link above it take
// quadratic time.

#include <cstdint>

#include "core/vector.h"

namespace vorn {

class UrdfJointForest {
public:
    explicit UrdfJointForest(Allocator* allocator) : mNodes(allocator) {}

    // Links 0 .. count - 1, none attached; false when memory was refused.
    bool init(uint32_t count);

    // Whether upper lies on the chain from link to its root, link included.
    bool on_chain(uint32_t upper, uint32_t link);
    // Hangs child from parent, detaching it from the parent it had, if any.
    // parent must not lie below child (on_chain(child, parent) is false).
    void attach(uint32_t child, uint32_t parent);

private:
    // Each preferred path of the tree is a splay tree ordered from the root
    // down; up is a node's parent in its splay tree or, for a splay tree's
    // root, the link above the path's top (its path parent).
    struct Node {
        int32_t left = -1;
        int32_t right = -1;
        int32_t up = -1;
    };

    bool is_splay_root(int32_t x) const;
    void rotate(int32_t x);
    void splay(int32_t x);
    // Makes the path from x's root to x preferred, x the root of its splay tree.
    void access(int32_t x);

    Vector<Node> mNodes;
};

}  // namespace vorn
