// The graph's clock inside a GStreamer pipeline. Every pipeline of one filter graph runs on
// GStreamer's system clock (the monotonic clock, the same time as the graph's reference clock
// in 100 ns units) with the base time the graph gives to IMediaFilter::Run, so that the streams
// of all the graph's filters are presented together.
#ifndef VELMORA_PLATFORM_MEDIA_GST_GRAPH_CLOCK_H_
#define VELMORA_PLATFORM_MEDIA_GST_GRAPH_CLOCK_H_

#include <gst/gst.h>

#include "platform/media/reference_time.h"

namespace velmora {

// Makes `pipeline` use the system clock and leaves its base time to SetGraphStartTime (GStreamer
// otherwise picks a base time of its own on every change to PLAYING). Call once after creating
// the pipeline.
void UseGraphClock(GstElement* pipeline);

// Sets the base time of `pipeline` to the graph's start time (the reference time of stream
// time 0). Call before every change to PLAYING.
void SetGraphStartTime(GstElement* pipeline, REFERENCE_TIME start);

// Conversions between GStreamer's nanoseconds and 100 ns units. GST_CLOCK_TIME_NONE and
// negative times map to each other's "no time" as -1 / GST_CLOCK_TIME_NONE.
GstClockTime ToGstTime(REFERENCE_TIME time);
REFERENCE_TIME FromGstTime(GstClockTime time);

// The graph's reference time now (the system clock / 100).
REFERENCE_TIME GraphClockNow();

}  // namespace velmora

#endif  // VELMORA_PLATFORM_MEDIA_GST_GRAPH_CLOCK_H_
