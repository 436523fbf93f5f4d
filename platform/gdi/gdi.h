// The GDI layer in one include.
#pragma once
#include "platform/gdi/cursor.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/global_memory.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/types.h"
