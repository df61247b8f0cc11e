#include "morphology/runerode.h"

#include "morphology/rundilate.h"
#include "morphology/setops2d.h"

// Every erosion from the dilation it inverts: name suffix, further parameters, their names.
#define TARNIC_RUN_EROSIONS(X)              \
  X(, (, const structsegments* se), (, se)) \
  X(_layer0, (, const structsegments* se), (, se))

#define TARNIC_UNPAREN(...) __VA_ARGS__
#define TARNIC_RUN_EROSION(suffix, params, args)                                                 \
  void linesegmentation2dstat_erode##suffix(linesegmentation2dstat* img TARNIC_UNPAREN params) { \
    linesegmentation2dstat_complement(img);                                                      \
    linesegmentation2dstat_dilate##suffix(img TARNIC_UNPAREN args);                              \
    linesegmentation2dstat_complement(img);                                                      \
  }

TARNIC_RUN_EROSIONS(TARNIC_RUN_EROSION)
