/*
 * Converts a 3D structuring element into per-row runs of column offsets and builds the table that
 * holds them. structsegments3d_alloc lays out, per layer, a block of row pointers and a block of
 * run pairs filled with the empty mark. structelem3d_2_structsegments3d converts every slice with
 * the 2D run conversion, allocates with the largest layer count found, then copies each slice's
 * runs into its group and frees the 2D results.
 */
#include "morphology/runelem3d.h"

#include <algorithm>

#include "containers/error.h"
#include "memory/mem.h"

structsegments3d structsegments3d_alloc(int32_t layers, int32_t slicesbefore, int32_t slicesafter,
                                        int32_t rowsbefore, int32_t rowsafter) {
  const char* fn = __func__;
  if (layers < 1) tarnic_fail(fn, "layers", "should be at least 1", nullptr);
  if (slicesbefore < 0 || slicesafter < 0)
    tarnic_fail(fn, "slices", "should not be negative", nullptr);
  if (rowsbefore < 0 || rowsafter < 0) tarnic_fail(fn, "rows", "should not be negative", nullptr);
  // Per layer: the slice groups (before slices, then after slices), each the rows above and at
  // the centre row followed by the rows below.
  const size_t groups = size_t(slicesbefore) + size_t(slicesafter) + 2;
  // Rows at and above the centre take rowsbefore + 1 entries and rows below take rowsafter + 1,
  // whose entry 0 stays unused. For example, slicesbefore 1, slicesafter 2 and rowsbefore =
  // rowsafter = 1 give 5 groups of 4 entries, so each layer holds 10 pointers and 20 pairs.
  const size_t per_group = size_t(rowsbefore) + size_t(rowsafter) + 2;
  size_t pointers = 0, entries = 0;
  // Entries are computed in two multiplications; an overflow in any of the three stops the run
  // before anything is allocated.
  if (__builtin_mul_overflow(size_t(layers), 2 * groups, &pointers) ||
      __builtin_mul_overflow(size_t(layers), groups, &entries) ||
      __builtin_mul_overflow(entries, per_group, &entries))
    tarnic_fail(fn, "mem_calloc", "size overflows", nullptr);
  structsegments3d se{};
  se.layers = layers;
  se.slicesbefore = slicesbefore;
  se.slicesafter = slicesafter;
  se.rowsbefore = rowsbefore;
  se.rowsafter = rowsafter;
  auto table = [&] {
    return static_cast<structsegment***>(tarnic_calloc(size_t(layers), sizeof(void*), fn));
  };
  se.beforebefore = table();
  se.beforeafter = table();
  se.afterbefore = table();
  se.afterafter = table();
  se.pointers = static_cast<structsegment**>(tarnic_calloc(pointers, sizeof(void*), fn));
  se.pairs = static_cast<structsegment*>(tarnic_calloc(entries, sizeof(structsegment), fn));
  // The calloc zeroes the block, but {0, 0} is a real run at the centre column, so without this
  // fill every unused entry would read as a member.
  std::fill(se.pairs, se.pairs + entries, structsegment{structsegment_empty, structsegment_empty});
  const size_t nb = size_t(slicesbefore) + 1, na = size_t(slicesafter) + 1;
  for (int32_t l = 0; l < layers; ++l) {
    // Each layer's 2 * groups pointers hold, in order, nb row pointers for beforebefore, nb for
    // beforeafter, na for afterbefore and na for afterafter.
    structsegment** p = se.pointers + size_t(l) * 2 * groups;
    structsegment* q = se.pairs + size_t(l) * groups * per_group;
    se.beforebefore[l] = p;
    se.beforeafter[l] = p + nb;
    se.afterbefore[l] = p + 2 * nb;
    se.afterafter[l] = p + 2 * nb + na;
    for (size_t ds = 0; ds < nb; ++ds) {
      se.beforebefore[l][ds] = q + ds * per_group;
      se.beforeafter[l][ds] = se.beforebefore[l][ds] + size_t(rowsbefore) + 1;
    }
    for (size_t ds = 0; ds < na; ++ds) {
      // After-slice groups follow the nb before-slice groups in the layer's pairs, so group ds = 0
      // of the after slices exists but is never written.
      se.afterbefore[l][ds] = q + (nb + ds) * per_group;
      se.afterafter[l][ds] = se.afterbefore[l][ds] + size_t(rowsbefore) + 1;
    }
  }
  return se;
}

void structsegments3d_free(structsegments3d* se) {
  mem_free(se->beforebefore);
  mem_free(se->beforeafter);
  mem_free(se->afterbefore);
  mem_free(se->afterafter);
  mem_free(se->pointers);
  mem_free(se->pairs);
  *se = structsegments3d{};
}

structsegments3d structelem3d_2_structsegments3d(const structelem3d* el) {
  const char* fn = __func__;
  // The rules of the 2D conversion: sizes 0 or more, the centre slice and row inside the
  // element, the centre column anywhere (each offset is checked where it is stored).
  if (el->slices < 0) tarnic_fail(fn, "size", "should not be negative", nullptr);
  tarnic::runelem_check(fn, el->rows, el->cols, el->centerrow);
  if (el->centerslice < 0 || el->centerslice >= el->slices)
    tarnic_fail(fn, "centre", "should lie inside the element", nullptr);
  // Each element slice is a 2D element with the same centre row and column: its runs, by row
  // distance, are those of the 2D run element.
  auto* planes =
      static_cast<structsegments*>(tarnic_calloc(size_t(el->slices), sizeof(structsegments), fn));
  // slices is at least 1 here, since the centre slice check fails for 0 slices, so at least one
  // plane sets the maximum.
  int32_t layers = 1;
  for (int32_t q = 0; q < el->slices; ++q) {
    const structelem plane{el->rows,      el->cols,          el->centerrow,
                           el->centercol, el->slicetable[q], el->slicetable[q][0]};
    planes[q] = tarnic::runelem_from_mask(fn, &plane);
    layers = std::max(layers, planes[q].layers);
  }
  structsegments3d se =
      structsegments3d_alloc(layers, el->centerslice, el->slices - 1 - el->centerslice,
                             el->centerrow, el->rows - 1 - el->centerrow);
  for (int32_t q = 0; q < el->slices; ++q) {
    const structsegments& p = planes[q];
    // The centre slice goes to the before tables with ds = 0; later slices get ds from 1 up.
    const bool before = q <= el->centerslice;
    const int32_t ds = before ? el->centerslice - q : q - el->centerslice;
    // Layers beyond this slice's own count are not copied and keep the empty mark from the
    // allocation.
    for (int32_t l = 0; l < p.layers; ++l) {
      structsegment* above = (before ? se.beforebefore : se.afterbefore)[l][ds];
      structsegment* below = (before ? se.beforeafter : se.afterafter)[l][ds];
      // p.rowsbefore equals el->centerrow, which is se.rowsbefore, so each copy exactly fills its
      // group's rows. The below copy skips entry 0, which stays empty.
      std::copy(p.before[l], p.before[l] + p.rowsbefore + 1, above);
      std::copy(p.after[l] + 1, p.after[l] + p.rowsafter + 1, below + 1);
    }
    structsegments_free(&planes[q]);
  }
  mem_free(planes);
  return se;
}
