/*
 * Flattens a patch map into a vector of item pointers.
 */
#include "engine/check_order.h"

namespace quor {

std::vector<TPatchItem*> CheckOrder(const TPatchMap& map) {
  std::vector<TPatchItem*> order;
  order.reserve(map.Count());
  // A null Value() ends the walk.
  for (auto it = map.GetIterator(); TPatchItem* item = it.Value(); it.Next()) order.push_back(item);
  return order;
}

}  // namespace quor
