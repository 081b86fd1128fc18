/*
 * Keeps one process-wide surface factory behind a mutex and builds surfaces from it, falling back
 * to a NullVideoSurface when no factory is set or the factory returns null.
 */
#include "platform/media/video_surface.h"

#include <mutex>
#include <utility>

namespace velmora {
namespace {

std::mutex factoryMutex;
VideoSurfaceFactory& Factory() {
  static VideoSurfaceFactory factory;  // guarded by factoryMutex
  return factory;
}

}  // namespace

void SetVideoSurfaceFactory(VideoSurfaceFactory factory) {
  std::lock_guard lock(factoryMutex);
  Factory() = std::move(factory);
}

std::unique_ptr<VideoSurface> CreateVideoSurface() {
  VideoSurfaceFactory factory;
  {
    std::lock_guard lock(factoryMutex);
    // The factory is copied under the lock and called outside it, so a slow factory does not hold
    // up SetVideoSurfaceFactory.
    factory = Factory();
  }
  if (factory) {
    if (std::unique_ptr<VideoSurface> surface = factory()) return surface;
  }
  return std::make_unique<NullVideoSurface>();
}

void NullVideoSurface::PresentFrame(const uint8_t*, int, int, int) {
  frames_.fetch_add(1, std::memory_order_relaxed);
}

uint64_t NullVideoSurface::framesPresented() const {
  return frames_.load(std::memory_order_relaxed);
}

}  // namespace velmora
