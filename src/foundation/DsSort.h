// The sort behind ds_list_sort and ds_grid_sort. The containers' comparison is not a strict
// ordering (a tolerance, NaN counting as less either way), so it runs as a merge sort over an
// index array: never a read outside the items whatever the comparison answers, and the items
// themselves untouched until the order is known (a comparison that raises leaves them as they were).
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

// Fills order with 0..n-1 sorted by less(a, b); equal items keep their order.
template <class Less>
void DsSortOrder(std::vector<int32_t>& order, int32_t n, Less less) {
  order.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) order[size_t(i)] = i;
  std::vector<int32_t> scratch(static_cast<size_t>(n));
  int32_t* from = order.data();
  int32_t* to = scratch.data();
  for (int64_t width = 1; width < n; width *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * width) {
      const int64_t mid = std::min<int64_t>(lo + width, n), hi = std::min<int64_t>(lo + 2 * width, n);
      int64_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != order.data()) order.assign(from, from + n);
}
