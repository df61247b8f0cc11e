// One region of a labelled 3D volume as a VTK image: cols x rows x slices unsigned bytes, origin 0,
// spacing 1, 255 on the region's voxels and 0 elsewhere. The image carries one reference, which
// passes to the caller (release it with Delete()). An absorbed record (null `first`) gives an
// all-zero image. Library target tarnic::vtk; libtarnic itself does not need VTK.
#pragma once

#include "containers/records.h"

class vtkImageData;

// x = column, y = row, z = slice.
vtkImageData* linesegmentation3d_region_2_vtkimagedata(const linesegmentation3d* volume,
                                                       const region3d* region);
vtkImageData* linesegmentation3d_region_2_vtkimagedata(const linesegmentation3dstat* volume,
                                                       const region3dstat* region);
// y = rows - 1 - row, z = slices - 1 - slice.
vtkImageData* linesegmentation3d_region_2_vtkimagedata_flipyz(const linesegmentation3d* volume,
                                                              const region3d* region);
vtkImageData* linesegmentation3d_region_2_vtkimagedata_flipyz(const linesegmentation3dstat* volume,
                                                              const region3dstat* region);
// z = slices - 1 - slice.
vtkImageData* linesegmentation3d_region_2_vtkimagedata_flipz(const linesegmentation3d* volume,
                                                             const region3d* region);
vtkImageData* linesegmentation3d_region_2_vtkimagedata_flipz(const linesegmentation3dstat* volume,
                                                             const region3dstat* region);
