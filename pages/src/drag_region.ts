import { invoke } from "./bridge";
import { DRAG_REGION_ATTRIBUTE } from "./blocks";

/**
 * The title-bar strip: a press starts moving the window, a double press
 * toggles maximise. Both are window calls the native side allows for it.
 */
export function installDragRegion(target: Document): () => void {
  const onPress = (event: MouseEvent): void => {
    if (event.button !== 0 || event.detail > 2) return;
    const origin = event.target;
    if (!(origin instanceof Element) || origin.closest(`[${DRAG_REGION_ATTRIBUTE}]`) === null) return;
    event.preventDefault();
    const command = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    void invoke(command).catch(() => undefined);
  };
  target.addEventListener("mousedown", onPress);
  return () => target.removeEventListener("mousedown", onPress);
}
