// The part of the oracle checks that 2D images and 3D volumes share: the walk of the region
// lists over the runs of the rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>

namespace tt {

// owner holds every run of the rows, mapped to -1, and total their number. Checks that each run
// lies on exactly one live list from `first` to `last`, that the runs of a live record are one
// component of the oracle (component(run): its label, -1 for background) and that no component
// is split over records; compact records keep no absorbed ones. For each live record,
// check(i, record, component, cells, runs) adds what its kind records. *live: the live records.
template <class Run, class Record, class Component, class Check>
::testing::AssertionResult check_region_lists(std::map<const Run*, int>& owner, size_t total,
                                              const Record* regions, int32_t count, bool compact,
                                              Component component, Check check, int* live) {
  std::set<int> seen;
  *live = 0;
  for (int32_t i = 0; i < count; ++i) {
    const Record& r = regions[i];
    if (!r.first) {
      if (compact) return ::testing::AssertionFailure() << "absorbed record " << i << " kept";
      continue;
    }
    ++*live;
    int comp = -2;
    int64_t cells = 0, runs = 0;
    size_t n = 0;
    for (const Run* x = r.first;; x = x->next) {
      auto it = owner.find(x);
      if (it == owner.end())
        return ::testing::AssertionFailure() << "region " << i << " leaves the rows";
      if (it->second != -1)
        return ::testing::AssertionFailure()
               << "run on two lists (" << it->second << ", " << i << ")";
      it->second = i;
      const int c = component(x);
      if (comp == -2) comp = c;
      if (c != comp || c < 0)
        return ::testing::AssertionFailure() << "region " << i << " spans components";
      cells += int64_t(x->columnend) - int64_t(x->columnstart) + 1;
      ++runs;
      if (x == r.last) break;
      if (++n > total)
        return ::testing::AssertionFailure() << "region " << i << " never reaches last";
    }
    if (!seen.insert(comp).second)
      return ::testing::AssertionFailure() << "component " << comp << " split over regions";
    const ::testing::AssertionResult res = check(i, r, comp, cells, runs);
    if (!res) return res;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tt
