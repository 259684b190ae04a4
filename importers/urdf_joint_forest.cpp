#include "importers/urdf_joint_forest.h"

namespace vorn {

bool UrdfJointForest::init(uint32_t count) {
    mNodes.resize(count);
    if (mNodes.size() != count) return false;
    for (Node& node : mNodes) node = Node{};
    return true;
}

bool UrdfJointForest::is_splay_root(int32_t x) const {
    const int32_t up = mNodes[uint32_t(x)].up;
    return up < 0 || (mNodes[uint32_t(up)].left != x && mNodes[uint32_t(up)].right != x);
}

void UrdfJointForest::rotate(int32_t x) {
    Node& nx = mNodes[uint32_t(x)];
    const int32_t y = nx.up;
    Node& ny = mNodes[uint32_t(y)];
    const int32_t z = ny.up;
    if (!is_splay_root(y)) {
        Node& nz = mNodes[uint32_t(z)];
        (nz.left == y ? nz.left : nz.right) = x;
    }
    nx.up = z;
    if (ny.left == x) {
        ny.left = nx.right;
        if (nx.right >= 0) mNodes[uint32_t(nx.right)].up = y;
        nx.right = y;
    } else {
        ny.right = nx.left;
        if (nx.left >= 0) mNodes[uint32_t(nx.left)].up = y;
        nx.left = y;
    }
    ny.up = x;
}

void UrdfJointForest::splay(int32_t x) {
    while (!is_splay_root(x)) {
        const int32_t y = mNodes[uint32_t(x)].up;
        if (!is_splay_root(y)) {
            const int32_t z = mNodes[uint32_t(y)].up;
            const bool straight = (mNodes[uint32_t(z)].left == y) == (mNodes[uint32_t(y)].left == x);
            rotate(straight ? y : x);
        }
        rotate(x);
    }
}

void UrdfJointForest::access(int32_t x) {
    int32_t below = -1;
    for (int32_t y = x; y >= 0; y = mNodes[uint32_t(y)].up) {
        splay(y);
        mNodes[uint32_t(y)].right = below;
        below = y;
    }
    splay(x);
}

bool UrdfJointForest::on_chain(uint32_t upper, uint32_t link) {
    if (upper == link) return true;
    // After access(link) its splay tree holds exactly its chain to the root:
    // splaying upper moves link off that tree's root only when upper is in it.
    access(int32_t(link));
    splay(int32_t(upper));
    return !is_splay_root(int32_t(link));
}

void UrdfJointForest::attach(uint32_t child, uint32_t parent) {
    const int32_t c = int32_t(child);
    access(c);
    // What lies above child on its path is its old chain: cut it off.
    Node& node = mNodes[uint32_t(c)];
    if (node.left >= 0) {
        mNodes[uint32_t(node.left)].up = -1;
        node.left = -1;
    }
    node.up = int32_t(parent);
}

}  // namespace vorn
