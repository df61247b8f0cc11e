/*
 * Defines each erosion of a 2D stat image as complement, then the matching dilation with the same
 * arguments, then complement again. The X-macro list pairs each dilation suffix with its parameter
 * list and its argument list, and one expansion writes every wrapper. Because the dilation runs on
 * the complement, its parameter checks and error lines apply unchanged.
 */
#include "morphology/runerode.h"

#include "morphology/rundilate.h"
#include "morphology/runshapes.h"
#include "morphology/setops2d.h"

// Every erosion from the dilation it inverts: name suffix, further parameters, their names. The
// step erosions run the whole step sequence between their two complements.
#define TARNIC_RUN_EROSIONS(X)                       \
  X(, (, const structsegments* se), (, se))          \
  X(_layer0, (, const structsegments* se), (, se))   \
  X(_hline1, (), ())                                 \
  X(_hline, (, int32_t a), (, a))                    \
  X(_vline1, (), ())                                 \
  X(_vline, (, int32_t n), (, n))                    \
  X(_vline_steps, (, int32_t a), (, a))              \
  X(_vpair1, (), ())                                 \
  X(_vpair, (, int32_t b), (, b))                    \
  X(_cross1, (), ())                                 \
  X(_square1, (), ())                                \
  X(_diamond_step, (, int32_t b), (, b))             \
  X(_rect, (, int32_t n, int32_t a), (, n, a))       \
  X(_rect_steps, (, int32_t a, int32_t b), (, a, b)) \
  X(_rhombus, (, int32_t n, int32_t a), (, n, a))    \
  X(_diamond_steps, (, int32_t a), (, a))            \
  X(_cross, (, int32_t n, int32_t a), (, n, a))

// Strips the parentheses from a list. Each list starts with a comma, so an empty list () leaves
// only img.
#define TARNIC_UNPAREN(...) __VA_ARGS__
// Example: X(_hline, (, int32_t a), (, a)) gives erode_hline(img, int32_t a). It complements,
// calls dilate_hline(img, a), then complements again; without the last step the result would be
// the dilated background, not the eroded foreground.
#define TARNIC_RUN_EROSION(suffix, params, args)                                                 \
  void linesegmentation2dstat_erode##suffix(linesegmentation2dstat* img TARNIC_UNPAREN params) { \
    linesegmentation2dstat_complement(img);                                                      \
    linesegmentation2dstat_dilate##suffix(img TARNIC_UNPAREN args);                              \
    linesegmentation2dstat_complement(img);                                                      \
  }

// Expands to the seventeen erosions declared in the header, one per list entry.
TARNIC_RUN_EROSIONS(TARNIC_RUN_EROSION)
