import { afterEach, describe, expect, test, vi } from "vitest";
import { watchNoticeHeight } from "../../src/notice_height";

/** A resize observer the test drives by hand, with element heights it sets. */
class FakeResizeObserver {
  static all: FakeResizeObserver[] = [];
  observed: Element[] = [];
  disconnected = false;
  constructor(readonly callback: () => void) {
    FakeResizeObserver.all.push(this);
  }
  observe(element: Element) {
    this.observed.push(element);
  }
  disconnect() {
    this.disconnected = true;
  }
  fire() {
    if (!this.disconnected) this.callback();
  }
}

function withHeight(element: HTMLElement, height: () => number) {
  element.getBoundingClientRect = () => ({ height: height() }) as DOMRect;
}

afterEach(() => {
  FakeResizeObserver.all = [];
  vi.unstubAllGlobals();
});

describe("notice height watcher", () => {
  test("without a resize observer it does nothing", () => {
    vi.stubGlobal("ResizeObserver", undefined);
    const report = vi.fn(() => Promise.resolve());
    const stop = watchNoticeHeight(document.createElement("div"), report);
    stop();
    expect(report).not.toHaveBeenCalled();
  });

  test("reports the larger height rounded up, once per change of a whole pixel", () => {
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    const view = document.createElement("div");
    let viewHeight = 87.2;
    let bodyHeight = 80;
    withHeight(view, () => viewHeight);
    withHeight(document.body, () => bodyHeight);
    const report = vi.fn(() => Promise.resolve());
    const stop = watchNoticeHeight(view, report);
    const observer = FakeResizeObserver.all[0]!;
    expect(observer.observed).toEqual([view, document.body]);

    observer.fire();
    observer.fire();
    viewHeight = 87.9; // still 88 once rounded up
    observer.fire();
    bodyHeight = 111.4;
    observer.fire();
    expect(report.mock.calls).toEqual([[88], [112]]);

    stop();
    bodyHeight = 140;
    observer.fire();
    expect(report).toHaveBeenCalledTimes(2);
    expect(observer.disconnected).toBe(true);
  });

  test("a zero height is not reported and a failed report is ignored", async () => {
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    const view = document.createElement("div");
    let height = 0;
    withHeight(view, () => height);
    withHeight(document.body, () => 0);
    const report = vi.fn(() => Promise.reject(new Error("no window")));
    watchNoticeHeight(view, report);
    FakeResizeObserver.all[0]!.fire();
    expect(report).not.toHaveBeenCalled();
    height = 60;
    FakeResizeObserver.all[0]!.fire();
    await Promise.resolve();
    expect(report.mock.calls).toEqual([[60]]);
  });

  test("every new watcher reports once, even the same height", () => {
    vi.stubGlobal("ResizeObserver", FakeResizeObserver);
    const report = vi.fn(() => Promise.resolve());
    for (let i = 0; i < 2; i++) {
      const view = document.createElement("div");
      withHeight(view, () => 70);
      watchNoticeHeight(view, report)();
      FakeResizeObserver.all[i]!.callback();
    }
    expect(report.mock.calls).toEqual([[70], [70]]);
  });
});
