/**
 * Reports the notice's height whenever it changes by a whole pixel, so the
 * native side can fit the window to it. Gives the function that stops it.
 */
export function watchNoticeHeight(view: HTMLElement, report: (height: number) => Promise<unknown>): () => void {
  if (typeof ResizeObserver === "undefined") return () => undefined;
  let reported = 0;
  const observer = new ResizeObserver(() => {
    const body = document.body;
    const height = Math.ceil(
      Math.max(view.getBoundingClientRect().height, body ? body.getBoundingClientRect().height : 0),
    );
    if (height > 0 && height !== reported) {
      reported = height;
      void report(height).catch(() => undefined);
    }
  });
  observer.observe(view);
  if (document.body) observer.observe(document.body);
  return () => observer.disconnect();
}
