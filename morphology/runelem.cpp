#include "morphology/runelem.h"

#include "containers/error.h"
#include "memory/mem.h"

structsegments structsegments_alloc(int32_t layers, int32_t rowsbefore, int32_t rowsafter) {
  const char* fn = __func__;
  if (layers < 1) tarnic_fail(fn, "layers", "should be at least 1", nullptr);
  if (rowsbefore < 0 || rowsafter < 0) tarnic_fail(fn, "rows", "should not be negative", nullptr);
  const size_t per_layer = size_t(rowsbefore) + size_t(rowsafter) + 2;
  structsegments se{};
  se.layers = layers;
  se.rowsbefore = rowsbefore;
  se.rowsafter = rowsafter;
  se.before = static_cast<structsegment**>(tarnic_calloc(size_t(layers), sizeof(void*), fn));
  se.after = static_cast<structsegment**>(tarnic_calloc(size_t(layers), sizeof(void*), fn));
  size_t entries = 0;
  if (__builtin_mul_overflow(size_t(layers), per_layer, &entries))
    tarnic_fail(fn, "mem_calloc", "size overflows", nullptr);
  se.pairs = static_cast<structsegment*>(tarnic_calloc(entries, sizeof(structsegment), fn));
  for (size_t i = 0; i < entries; ++i) se.pairs[i] = {structsegment_empty, structsegment_empty};
  for (int32_t l = 0; l < layers; ++l) {
    se.before[l] = se.pairs + size_t(l) * per_layer;
    se.after[l] = se.before[l] + size_t(rowsbefore) + 1;
  }
  return se;
}

void structsegments_free(structsegments* se) {
  mem_free(se->before);
  mem_free(se->after);
  mem_free(se->pairs);
  *se = structsegments{};
}

namespace tarnic {

void runelem_check(const char* fn, int64_t rows, int64_t cols, int64_t centerrow) {
  if (rows < 0 || cols < 0) tarnic_fail(fn, "size", "should not be negative", nullptr);
  if (centerrow < 0 || centerrow >= rows)
    tarnic_fail(fn, "centre", "should lie inside the element", nullptr);
}

structsegments runelem_from_mask(const char* fn, const structelem* el) {
  runelem_check(fn, el->rows, el->cols, el->centerrow);
  // Calls f(row, layer, first column, last column) for every run of members.
  auto each_run = [el](auto f) {
    for (int32_t r = 0; r < el->rows; ++r) {
      const uint8_t* cells = el->rowtable[r];
      int32_t layer = 0;
      for (int32_t c = 0; c < el->cols;) {
        if (cells[c] != 1) {
          ++c;
          continue;
        }
        const int32_t c0 = c;
        while (c < el->cols && cells[c] == 1) ++c;
        f(r, layer++, c0, c - 1);
      }
    }
  };
  // The centre column may lie anywhere, inside the element or not. Every stored offset (a run's
  // start or end), k - centercol taken in 64 bits so that none wraps, must fit its 32-bit field
  // and differ from the empty mark, as which it would otherwise be read. With k >= 0 and
  // centercol <= INT32_MAX no offset falls below -INT32_MAX: only the upper bound can be passed.
  auto offset = [&](int32_t k) {
    const int64_t o = int64_t(k) - int64_t(el->centercol);
    if (o < INT32_MIN || o > INT32_MAX)
      tarnic_fail(fn, "offset", "should lie in the signed 32-bit range", nullptr);
    if (o == structsegment_empty)
      tarnic_fail(fn, "offset", "should not equal the empty mark 65535", nullptr);
    return int32_t(o);
  };
  int32_t layers = 1;
  each_run([&](int32_t, int32_t l, int32_t c0, int32_t c1) {
    offset(c0);
    offset(c1);
    layers = l + 1 > layers ? l + 1 : layers;
  });
  structsegments se = structsegments_alloc(layers, el->centerrow, el->rows - 1 - el->centerrow);
  each_run([&](int32_t r, int32_t l, int32_t c0, int32_t c1) {
    structsegment& s =
        r <= el->centerrow ? se.before[l][el->centerrow - r] : se.after[l][r - el->centerrow];
    s = {offset(c0), offset(c1)};
  });
  return se;
}

}  // namespace tarnic

structsegments structelem_2_structsegments(const structelem* el) {
  return tarnic::runelem_from_mask(__func__, el);
}
