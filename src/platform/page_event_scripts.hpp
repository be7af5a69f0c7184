#pragma once
// How the app's scripts reach a page in a window (the DOM events sent to workbench pages). The
// engine counts every script the app runs in a view as a click, and so would whatever the page
// does in its listeners: it could open the browser with no click of the user's. So the script
// runs in a world of its own, where the page cannot replace MessageChannel, and one message later,
// which the engine does not count as a click; the page still gets the event and a copy of its
// detail. One channel per document keeps the scripts in the order the app sent them.

#include <string>
#include <string_view>

namespace tessellon::platform {

inline constexpr const char* kEventWorld = "tessellon-events";

inline std::string without_click(std::string_view script) {
  std::string out =
      "{const w=window;if(!w.__tessellonQueue){const c=new MessageChannel(),q=[];"
      "c.port1.onmessage=()=>{const f=q.shift();if(f)f();};w.__tessellonQueue={c,q};}"
      "w.__tessellonQueue.q.push(()=>{";
  out += script;
  out += "});w.__tessellonQueue.c.port2.postMessage(null);}";
  return out;
}

}  // namespace tessellon::platform
