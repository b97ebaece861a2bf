#pragma once
// Trees made from answers are as deep as the answer says: freeing one node by node through
// its children's destructors would recurse once per level and exhaust the stack on a long
// chain. A node keeps its children in SharedChildren, which frees them without recursion.
#include <memory>
#include <utility>
#include <vector>

namespace tessel::lib {

// The children of a `Node` whose member `Children` is of this type. Freed, every child whose
// last owner this is gives up its own children first, so that freeing it frees no other node;
// nodes shared with other owners are only let go.
template <class Node>
struct SharedChildren : std::vector<std::shared_ptr<const Node>> {
  using Base = std::vector<std::shared_ptr<const Node>>;
  using Base::Base;
  SharedChildren() = default;
  SharedChildren(const SharedChildren&) = default;
  SharedChildren(SharedChildren&&) noexcept = default;
  SharedChildren& operator=(const SharedChildren&) = default;
  SharedChildren& operator=(SharedChildren&&) noexcept = default;
  ~SharedChildren() {
    Base stack = std::move(static_cast<Base&>(*this));
    while (!stack.empty()) {
      std::shared_ptr<const Node> p = std::move(stack.back());
      stack.pop_back();
      if (p && p.use_count() == 1) {
        // The node is no one else's: it was made mutable and is only lent as const.
        Base& kids = const_cast<Node&>(*p).Children;
        for (auto& k : kids) stack.push_back(std::move(k));
        kids.clear();
      }
    }
  }
};

}  // namespace tessel::lib
