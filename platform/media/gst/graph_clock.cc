/*
 * Converts times between 100 ns reference units and GStreamer nanoseconds, turning negative or
 * invalid times into each other's no-time value, and binds a pipeline's clock and base time to
 * GStreamer's system clock.
 */
#include "platform/media/gst/graph_clock.h"

namespace velmora {

void UseGraphClock(GstElement* pipeline) {
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  gst_object_unref(clock);
  gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
}

void SetGraphStartTime(GstElement* pipeline, REFERENCE_TIME start) {
  // A negative start is clamped to 0, because ToGstTime would turn it into GST_CLOCK_TIME_NONE.
  gst_element_set_base_time(pipeline, ToGstTime(start < 0 ? 0 : start));
}

GstClockTime ToGstTime(REFERENCE_TIME time) {
  if (time < 0) return GST_CLOCK_TIME_NONE;
  // One unit is 100 ns, so 10,000,000 (one second) becomes 1,000,000,000 ns.
  return static_cast<GstClockTime>(time) * 100;
}

REFERENCE_TIME FromGstTime(GstClockTime time) {
  if (!GST_CLOCK_TIME_IS_VALID(time)) return -1;
  return static_cast<REFERENCE_TIME>(time / 100);
}

REFERENCE_TIME GraphClockNow() {
  GstClock* clock = gst_system_clock_obtain();
  GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  return FromGstTime(now);
}

}  // namespace velmora
