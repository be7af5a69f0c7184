import { beforeEach, describe, expect, test, vi } from "vitest";
import { defineCatalog, PRODUCT_NAME, registerCatalog } from "@tessellon/i18n";
import { acquireShared } from "../../packages/i18n/src/shared";

const KEY = Symbol.for("tessellon/i18n");

beforeEach(() => {
  delete (globalThis as Record<symbol, unknown>)[KEY];
});

describe("@tessellon/i18n", () => {
  test("the product name constant", () => {
    expect(PRODUCT_NAME).toBe("Tessellon");
  });

  test("plurals follow English: 1 is one, everything else other", () => {
    const { t } = defineCatalog(
      "plurals",
      { agents: { terminals_one: "{{count}} open terminal", terminals_other: "{{count}} open terminals" } },
      "file:///a.js",
    );
    expect([0, 1, 2, 21].map((count) => t("agents.terminals", { count }))).toEqual([
      "0 open terminals",
      "1 open terminal",
      "2 open terminals",
      "21 open terminals",
    ]);
  });

  test("values go in unescaped, markup characters and all", () => {
    const { t } = defineCatalog("markup", { hello: "Hello {{name}} & {{other}}" }, "file:///a.js");
    expect(t("hello", { name: "<b>Sam</b>", other: "\"quotes\" 'n' &amp;" })).toBe(
      "Hello <b>Sam</b> & \"quotes\" 'n' &amp;",
    );
  });

  test("a colon in a key is an ordinary character; a missing key shows itself", () => {
    const { t } = defineCatalog("keys", { "a:b": "colon", group: { leaf: "leaf" } }, "file:///a.js");
    expect(t("a:b")).toBe("colon");
    expect(t("group.leaf")).toBe("leaf");
    expect(t("group.missing")).toBe("group.missing");
  });

  test("registering the same texts twice is a no-op", () => {
    const texts = { a: "one" };
    defineCatalog("twice", texts, "file:///x/catalog.js");
    expect(() => registerCatalog("twice", { a: "one" }, "file:///y/other.js")).not.toThrow();
    expect(acquireShared("0.1.0").owners.get("twice")).toBe("file:///x/catalog.js");
  });

  test("other texts from the same module with another query replace the old ones", () => {
    const first = defineCatalog("hot", { a: "one", b: "gone" }, "file:///x/catalog.js?v=1");
    registerCatalog("hot", { a: "two" }, "file:///x/catalog.js?v=2#top");
    expect(first.t("a")).toBe("two");
    expect(first.t("b")).toBe("b");
  });

  test("other texts from another module fail with the namespace named", () => {
    defineCatalog("taken", { a: "one" }, "file:///x/catalog.js");
    expect(() => registerCatalog("taken", { a: "two" }, "file:///y/catalog.js")).toThrow(
      'The i18n namespace "taken" is already registered with other texts. Give each catalog its own namespace.',
    );
  });

  test("other texts without a module URL fail too", () => {
    defineCatalog("anon", { a: "one" }, "");
    expect(() => registerCatalog("anon", { a: "two" }, "")).toThrow(/already registered/);
  });

  test("namespaces stay apart", () => {
    const one = defineCatalog("one", { a: "from one" }, "file:///1.js");
    const two = defineCatalog("two", { a: "from two" }, "file:///2.js");
    expect([one.t("a"), two.t("a")]).toEqual(["from one", "from two"]);
  });

  test("a copy of another version warns once and reuses the first instance", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const first = acquireShared("0.1.0");
    const second = acquireShared("0.2.0");
    const third = acquireShared("0.3.0");
    expect(second).toBe(first);
    expect(third.i18n).toBe(first.i18n);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(
      "@tessellon/i18n 0.2.0 found 0.1.0 already loaded; the first copy is reused. Keep one version of it in the host.",
    );
    expect(first.warned).toBe(true);
  });

  test("the same version again neither warns nor makes a new instance", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    expect(acquireShared("0.1.0")).toBe(acquireShared("0.1.0"));
    expect(warn).not.toHaveBeenCalled();
  });

  test("the shared instance is English only, with nothing printed at start", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { i18n } = acquireShared("0.1.0");
    expect(i18n.language).toBe("en");
    expect(i18n.isInitialized).toBe(true);
    expect(info).not.toHaveBeenCalled();
    expect(log).not.toHaveBeenCalled();
  });
});
