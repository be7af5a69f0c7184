import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";
import { desktopTexts, t } from "../../src/catalog";

type Tree = { readonly [key: string]: string | Tree };

function leaves(tree: Tree, prefix = ""): Array<[string, string]> {
  return Object.entries(tree).flatMap(([name, value]) =>
    typeof value === "string" ? [[`${prefix}${name}`, value] as [string, string]] : leaves(value, `${prefix}${name}.`),
  );
}

const all = new Map(leaves(desktopTexts));

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path) : path.endsWith(".ts") ? [path] : [];
  });
}

describe("English catalog", () => {
  test("151 texts in 15 groups", () => {
    expect(Object.keys(desktopTexts)).toHaveLength(15);
    expect(all.size).toBe(151);
  });

  test.each([
    ["welcome.telemetry", "Tessellon shares anonymous usage data. Never names, paths or content. You can turn it off in Settings. "],
    ["boot.couldNotStart", "Tessellon couldn’t start"],
    ["openFolder.chooseLede", "Pick the project you want to work on. You can open others later from File → Open Folder."],
    ["launchUpdate.downloading", "Downloading Tessellon 1.3.0 · 7%"],
    ["signIn.lede", "Your browser opened Tessellon’s sign-in page. When you approve, Tessellon opens your organisation here."],
    ["settings.updates.notConfigured", "This build can’t update itself. New versions are at tessellon.dev."],
    ["common.downloadFromSite", "Download from tessellon.dev"],
    ["repair.missing", "The tessellon command-line tool is missing from this computer."],
  ])("%s", (key, text) => {
    expect(t(key, { version: "1.3.0", percent: 7 })).toBe(text);
  });

  test("typographic marks are the catalog's own: no straight apostrophes or three dots", () => {
    for (const [key, text] of all) {
      expect(text, key).not.toMatch(/'|\.\.\./);
    }
  });

  test("the only markup is code around a placeholder", () => {
    for (const [key, text] of all) {
      const markup = text.match(/<[^>]*>/g) ?? [];
      expect(markup.every((tag) => tag === "<code>" || tag === "</code>"), key).toBe(true);
      expect(text.replace(/<code>\{\{\w+\}\}<\/code>/g, ""), key).not.toMatch(/<\/?code>/);
    }
  });

  test("every key the views use exists", () => {
    const used = new Set<string>();
    for (const file of sources(join(dirname(fileURLToPath(import.meta.url)), "../../src"))) {
      for (const match of readFileSync(file, "utf8").matchAll(/\bt\(\s*"([^"]+)"/g)) used.add(match[1]!);
    }
    // Keys the views build from a value.
    for (const state of ["pending", "active", "done", "failed"]) used.add(`starting.state.${state}`);
    for (const choice of ["auto", "desktop", "browser"]) used.add(`settings.uiOpen.${choice}`);
    const missing = [...used].filter((key) => !all.has(key) && !all.has(`${key}_one`));
    expect(missing).toEqual([]);
    expect(used.size).toBeGreaterThan(100);
  });

  test("every text of the catalog is used by some view", () => {
    const code = sources(join(dirname(fileURLToPath(import.meta.url)), "../../src"))
      .filter((file) => !file.endsWith("catalog.ts"))
      .map((file) => readFileSync(file, "utf8"))
      .join("\n");
    const unused = [...all.keys()]
      .map((key) => key.replace(/_(one|other)$/, ""))
      .filter((key) => !code.includes(`"${key}"`))
      .filter((key) => !/^starting\.state\.|^settings\.uiOpen\./.test(key));
    expect(unused).toEqual([]);
  });
});
