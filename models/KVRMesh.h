// Strip conversion: a triangle strip (plain or indexed) as a triangle list whose odd triangles
// are turned so that every triangle keeps the strip's winding.
#pragma once

#include "core/maths/KVRVectorLists.h"

namespace kvr {

// Appends (i, i+1, i+2) for even and (i+2, i+1, i) for odd starts i; nothing below 3 entries.
void ConvertStripToList(const TAffineVectorList& Strip, TAffineVectorList& List);
void ConvertStripToList(const TIntegerList& Strip, TIntegerList& List);
// The same over an index list; an index outside the vertices appends the zero vector.
void ConvertIndexedStripToList(const TAffineVectorList& Vertices, const TIntegerList& Indices, TAffineVectorList& List);

}  // namespace kvr
