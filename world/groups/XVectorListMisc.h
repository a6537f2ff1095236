#pragma once
// Point-list helpers of the group move planner's corridor measurement. The last three read a point
// list as a polyline in the ground plane: the abscissa is a point's X, the value its Z, and the
// points are in increasing X. Every routine does nothing (outputs keep their initial values) when a
// list argument is nil.
#include "core/maths/KVRVectorTypes.h"

namespace kvr {

class TAffineVectorList;
class TSingleList;

// Dst := the chain from Src's first point that always steps to the later point lying most nearly in
// the direction Dir (the largest cosine; ties go to the later point). It ends with Src's last point.
void FilterPointsAlongDirection(const TAffineVectorList* src, const TAffineVector& dir, TAffineVectorList* dst);
// Dst := Src with every point turned about the vertical axis by the angle (radians), as
// VectorRotateAroundY turns it.
void RotateVectorListAroundY(const TAffineVectorList* src, TAffineVectorList* dst, float angle);
// True when X lies strictly inside the polyline's range; A and B are then the segment with
// A.X <= X < B.X. Outside or on an end point both are that end point; (0, 0, 0) for an empty list.
bool FindSegmentAtX(const TAffineVectorList* list, TAffineVector& a, TAffineVector& b, float x);
// The value of polyline A at X minus that of polyline B (an end value outside a range or on an end
// point); PA and PB := (value, 0, X).
float CurveDifferenceAtX(const TAffineVectorList* listA, const TAffineVectorList* listB, TAffineVector& pa,
                         TAffineVector& pb, float x);
// Dst := the abscissae of both lists merged in increasing order, equal ones once; the merge ends
// with the shorter list (the rest of the other is not taken). One empty list gives the other's.
void MergeAbscissae(const TAffineVectorList* listA, const TAffineVectorList* listB, TSingleList* dst);
// At := where the ground line through A1 and A2 meets the one through B1 and B2 (y = 0), as
// SegmentsIntersect2DEx finds it; false (At unchanged) when they are parallel.
bool GroundLinesMeet(const TAffineVector& a1, const TAffineVector& a2, const TAffineVector& b1, const TAffineVector& b2,
                     TAffineVector& at);

}  // namespace kvr
