// The sort behind ds_list_sort and ds_grid_sort. The containers' comparison is not a strict
// ordering (a tolerance, NaN counting as less either way), so it runs as a merge sort: never a
// read outside the items whatever the comparison answers. Callers sort item or row numbers and
// move the cells only when the sort is done: a comparison that raises leaves the container as it was.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

// Sorts items by less(a, b); equal items keep their order.
template <class T, class Less>
void DsMergeSort(std::vector<T>& items, Less less) {
  const int64_t n = int64_t(items.size());
  std::vector<T> scratch(items.size());
  T* from = items.data();
  T* to = scratch.data();
  for (int64_t width = 1; width < n; width *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * width) {
      const int64_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      int64_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != items.data()) items.swap(scratch);
}
