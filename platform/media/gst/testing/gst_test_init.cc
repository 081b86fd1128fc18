/*
 * Initialises GStreamer without command-line arguments.
 */
#include "platform/media/gst/testing/gst_test_init.h"

#include <gst/gst.h>

namespace velmora::testing {

void InitGstreamerForTest() { gst_init(nullptr, nullptr); }

}  // namespace velmora::testing
