#pragma once
// The atomic save stream (TKVRAtomicFileStream, TKVRCommitStream) lives in the runtime library, so
// that its own saves use it too; the file layer's save streams are built on it.
#include "core/rtl/RtlStream.h"
