/** The root element's attribute that says how the page is being worked. */
export const INPUT_ATTRIBUTE = "data-input";

/**
 * Keeps `data-input` on the root element: "keyboard" from a key press on,
 * "pointer" again from a pointer press. Focus rings show only for keyboard
 * use, while every view still puts the focus on its main control.
 */
export function trackInputModality(target: Document): () => void {
  const root = target.documentElement;
  const onKey = (event: KeyboardEvent): void => {
    // Shortcuts with a modifier move no focus.
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    root.setAttribute(INPUT_ATTRIBUTE, "keyboard");
  };
  const onPointer = (): void => root.setAttribute(INPUT_ATTRIBUTE, "pointer");
  target.addEventListener("keydown", onKey, true);
  target.addEventListener("pointerdown", onPointer, true);
  return () => {
    target.removeEventListener("keydown", onKey, true);
    target.removeEventListener("pointerdown", onPointer, true);
  };
}
