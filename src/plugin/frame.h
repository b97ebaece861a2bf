#pragma once
// The host-CLI plug-in frame as the program sees it: namespace tessel::plugin::frame. Until
// the frame's own start-up is built, the stand-in in plugin/frame answers; the real frame
// replaces this include with its header and an alias `namespace frame = <its namespace>;`.
#include "plugin/frame/frame_standin.h"
