#pragma once
// Platform workaround. WebKitGTK's DMA-BUF renderer (2.42 and later), on a display without GPU
// buffers to share (no GPU render node, or an X server without DRI3 such as Xvfb and most VNC
// servers), leaves the page unpainted where a closed menu, a dismissed notice or any other window
// uncovered it: grey rectangles until the page draws again. WebKit's older renderer repaints
// those areas. It can go once the WebKitGTK the app needs repaints uncovered areas on that path
// (seen with 2.50), or once the app leaves X11.

namespace tessellon::platform {

// Chooses the older renderer on an X display without GPU buffers, unless the environment already
// names a renderer; without a display it does nothing. First thing in `run`, before GTK or WebKit
// start and while the process has one thread (it sets an environment variable the web processes
// inherit). True when it chose the older renderer, which the app logs once it knows it starts.
bool apply_repaint_workaround();

}  // namespace tessellon::platform
