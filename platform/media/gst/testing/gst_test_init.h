// GStreamer start-up for test programs (gst_init may be called any number of times).
#ifndef VELMORA_PLATFORM_MEDIA_GST_TESTING_GST_TEST_INIT_H_
#define VELMORA_PLATFORM_MEDIA_GST_TESTING_GST_TEST_INIT_H_

namespace velmora::testing {

void InitGstreamerForTest();

}  // namespace velmora::testing

#endif  // VELMORA_PLATFORM_MEDIA_GST_TESTING_GST_TEST_INIT_H_
