import { afterEach, describe, expect, test } from "vitest";
import { INPUT_ATTRIBUTE, trackInputModality } from "../../src/input_modality";

// How the page is worked decides whether focus rings show.

let stop: () => void = () => undefined;

afterEach(() => {
  stop();
  document.documentElement.removeAttribute(INPUT_ATTRIBUTE);
});

const key = (init: KeyboardEventInit) => document.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, ...init }));
const press = () => document.dispatchEvent(new Event("pointerdown", { bubbles: true }));
const input = () => document.documentElement.getAttribute(INPUT_ATTRIBUTE);

describe("input modality", () => {
  test("nothing before any input, keyboard from a key press, pointer again from a pointer press", () => {
    stop = trackInputModality(document);
    expect(input()).toBeNull();
    key({ key: "Tab" });
    expect(input()).toBe("keyboard");
    press();
    expect(input()).toBe("pointer");
    key({ key: "Enter" });
    expect(input()).toBe("keyboard");
  });

  test("a shortcut with a modifier is no keyboard use, and stopping ends the tracking", () => {
    stop = trackInputModality(document);
    for (const modifier of ["ctrlKey", "altKey", "metaKey"] as const) key({ key: "c", [modifier]: true });
    expect(input()).toBeNull();
    stop();
    key({ key: "Tab" });
    expect(input()).toBeNull();
  });
});
