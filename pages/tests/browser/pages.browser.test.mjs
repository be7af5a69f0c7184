// Renders every recorded page state in Debian's Chromium, under the page's
// own content security policy, and saves a screenshot of each as an artefact.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveDist } from "./static_server.mjs";
import { standInScript } from "./stand_in_bridge.mjs";

const pages = dirname(dirname(dirname(fileURLToPath(import.meta.url))));
const distDir = join(pages, "dist");
const fixturesDir = join(pages, "tests", "fixtures", "page-states");
const artifactsDir = join(pages, "test-artifacts");
const manifest = JSON.parse(readFileSync(join(pages, "dist-embed", "manifest.json"), "utf8"));

// The time the agents' running times are measured against.
const NOW = new Date("2026-01-10T12:00:00Z");

const VIEWPORTS = {
  main: { width: 920, height: 660 },
  settings: { width: 480, height: 760 },
  agents: { width: 560, height: 480 },
  notice: { width: 400, height: 200 },
};

const CHROMIUM = "/usr/bin/chromium";

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function fixtures() {
  return readdirSync(fixturesDir).flatMap((window) =>
    readdirSync(join(fixturesDir, window))
      .filter((name) => name.endsWith(".json"))
      .sort()
      .map((name) => ({
        window,
        name: name.replace(/\.json$/, ""),
        state: JSON.parse(readFileSync(join(fixturesDir, window, name), "utf8")),
      })),
  );
}

let context;
let server;
let tamperedServer;
let userDataDir;

before(async () => {
  assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is missing: install the Debian package chromium`);
  mkdirSync(artifactsDir, { recursive: true });
  userDataDir = mkdtempSync(join(tmpdir(), "tessellon-pages-"));
  server = await serveDist(distDir, manifest);
  // The same files, but one byte of the inline theme boot changed after its
  // hash was taken.
  tamperedServer = await serveDist(distDir, manifest, (path, bytes) =>
    path === "/index.html" ? Buffer.from(bytes.toString("utf8").replace("var theme = null;", "var theme = null; ")) : bytes,
  );
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: VIEWPORTS.main,
    colorScheme: "dark",
    reducedMotion: "no-preference",
  });
});

after(async () => {
  await context?.close();
  await server?.close();
  await tamperedServer?.close();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

/** Opens the document for a window with the stand-in bridge in place. */
async function openPage({ window = "main", fragment, pageState, storedTheme, colorScheme = "dark", reducedMotion = "no-preference", origin }) {
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") pageErrors.push(message.text());
  });
  await page.setViewportSize(VIEWPORTS[window]);
  await page.emulateMedia({ colorScheme, reducedMotion });
  await page.clock.setFixedTime(NOW);
  await page.addInitScript({ content: standInScript({ pageState: pageState ?? null, storedTheme }) });
  await page.goto(`${origin ?? server.origin}/index.html#${fragment ?? window}`);
  return { page, pageErrors };
}

async function standIn(page) {
  return page.evaluate(() => ({
    calls: window.__standIn.calls,
    violations: window.__standIn.violations,
    errors: window.__standIn.errors,
  }));
}

async function expectClean(page, pageErrors) {
  const seen = await standIn(page);
  assert.deepEqual(seen.violations, [], "no content security policy violation");
  assert.deepEqual([...seen.errors, ...pageErrors], [], "no script error");
}

describe("every recorded page state renders", () => {
  for (const fixture of fixtures()) {
    test(`${fixture.window}: ${fixture.name}`, async () => {
      const { state } = fixture;
      const fragment = fixture.window === "main" ? state.view.page : fixture.window;
      const { page, pageErrors } = await openPage({ window: fixture.window, fragment, pageState: state });
      try {
        await page.waitForSelector(`html[data-page="${state.view.page}"]`);
        const html = page.locator("html");
        const expectedTheme = ["indigo", "dark-indigo", "graphite", "paper"].includes(state.theme) ? state.theme : "indigo";
        assert.equal(await html.getAttribute("data-ds-theme"), expectedTheme);
        assert.equal(await html.getAttribute("data-platform"), state.platform);
        assert.equal(await page.evaluate(() => localStorage.getItem("tessellon.desktop.theme")), expectedTheme);

        if (fixture.window === "notice") {
          await checkNoticeFits(page);
        } else {
          // Every other window puts the focus on its main control, when it has one.
          const focus = await page.evaluate(() => {
            const enabled = (element) => !element.disabled;
            const main =
              [...document.querySelectorAll("#root [data-primary]")].find(enabled) ??
              [...document.querySelectorAll("#root .shell__actions button")].find(enabled) ??
              document.body;
            return { onMain: document.activeElement === main, hasMain: main !== document.body };
          });
          assert.ok(focus.onMain, "the focus is on the view's main control");
        }
        await expectClean(page, pageErrors);
        if (fixture.window === "settings") {
          // The settings column scrolls inside its window: show all of it.
          const height = await page.evaluate(() => document.querySelector(".shell--window").scrollHeight);
          await page.setViewportSize({ width: VIEWPORTS.settings.width, height: Math.max(height, VIEWPORTS.settings.height) });
        }
        await page.screenshot({ path: join(artifactsDir, `${fixture.window}--${fixture.name}.png`), animations: "disabled" });
      } finally {
        await page.close();
      }
    });
  }
});

/** The notice reports its height, and a window of that height shows all of it without scrolling. */
async function checkNoticeFits(page) {
  await page.waitForFunction(() => window.__standIn.calls.some((call) => call.command === "fit_notice"));
  const reported = await page.evaluate(
    () => window.__standIn.calls.filter((call) => call.command === "fit_notice").at(-1).args.height,
  );
  const measured = await page.evaluate(() => {
    const macos = document.documentElement.dataset.platform === "macos";
    const notice = document.querySelector(".notice").getBoundingClientRect().height;
    return Math.ceil(notice + (macos ? 24 : 0));
  });
  assert.equal(reported, measured, "the reported height is the notice's own");
  await page.setViewportSize({ width: VIEWPORTS.notice.width, height: reported });
  const fits = await page.evaluate(
    () => document.documentElement.scrollHeight <= window.innerHeight && document.activeElement === document.body,
  );
  assert.ok(fits, "the notice fits its window and took no focus");
}

describe("theme boot", () => {
  const cases = [
    { name: "stored paper on a dark system", storedTheme: "paper", colorScheme: "dark", expected: "paper" },
    { name: "stored graphite on a light system", storedTheme: "graphite", colorScheme: "light", expected: "graphite" },
    { name: "nothing stored on a light system", storedTheme: null, colorScheme: "light", expected: "paper" },
    { name: "nothing stored on a dark system", storedTheme: null, colorScheme: "dark", expected: "indigo" },
    { name: "an unknown stored name on a light system", storedTheme: "dark", colorScheme: "light", expected: "paper" },
  ];
  for (const item of cases) {
    test(`${item.name} boots ${item.expected}`, async () => {
      // No page state ever answers: what shows is the boot's choice alone.
      const { page, pageErrors } = await openPage({ storedTheme: item.storedTheme, colorScheme: item.colorScheme });
      try {
        await page.waitForSelector(".shell__card");
        assert.equal(await page.locator("html").getAttribute("data-ds-theme"), item.expected);
        const background = await page.evaluate(() => getComputedStyle(document.body).backgroundImage);
        assert.match(background, item.expected === "paper" ? /248, 249, 252/ : /gradient/);
        await expectClean(page, pageErrors);
        await page.screenshot({ path: join(artifactsDir, `boot--${item.expected}-${item.colorScheme}.png`), animations: "disabled" });
      } finally {
        await page.close();
      }
    });
  }

  test("a stored paper with a state without theme on a dark system switches to indigo and stores it", async () => {
    const state = JSON.parse(readFileSync(join(fixturesDir, "main", "welcome.json"), "utf8"));
    const { page, pageErrors } = await openPage({ storedTheme: "paper", pageState: state, fragment: "welcome" });
    try {
      await page.waitForSelector('html[data-page="welcome"]');
      assert.equal(await page.locator("html").getAttribute("data-ds-theme"), "indigo");
      assert.equal(await page.evaluate(() => localStorage.getItem("tessellon.desktop.theme")), "indigo");
      await expectClean(page, pageErrors);
    } finally {
      await page.close();
    }
  });

  test("a theme boot changed after its hash was taken is blocked by the policy", async () => {
    const { page } = await openPage({ storedTheme: "paper", origin: tamperedServer.origin });
    try {
      await page.waitForSelector(".shell__card");
      assert.equal(await page.locator("html").getAttribute("data-ds-theme"), "indigo");
      const { violations } = await standIn(page);
      assert.ok(violations.some((line) => line.startsWith("script-src")), `violations: ${violations.join(", ")}`);
    } finally {
      await page.close();
    }
  });

  test("the theme follows the system when it changes", async () => {
    const state = JSON.parse(readFileSync(join(fixturesDir, "main", "starting.json"), "utf8"));
    const { page, pageErrors } = await openPage({ pageState: state, fragment: "starting" });
    try {
      await page.waitForSelector('html[data-page="starting"]');
      assert.equal(await page.locator("html").getAttribute("data-ds-theme"), "indigo");
      await page.emulateMedia({ colorScheme: "light" });
      await page.waitForSelector('html[data-ds-theme="paper"]');
      await expectClean(page, pageErrors);
    } finally {
      await page.close();
    }
  });
});

describe("motion", () => {
  const animationOf = (page, selector) =>
    page.evaluate((query) => getComputedStyle(document.querySelector(query)).animationName, selector);

  test("a busy page animates its mark and the active step", async () => {
    const state = JSON.parse(readFileSync(join(fixturesDir, "main", "starting.json"), "utf8"));
    const { page } = await openPage({ pageState: state, fragment: "starting" });
    try {
      await page.waitForSelector('html[data-page="starting"]');
      assert.notEqual(await animationOf(page, ".tessellon-mark__part--2"), "none");
      assert.notEqual(await animationOf(page, ".shell__step--active .shell__step-mark"), "none");
    } finally {
      await page.close();
    }
  });

  test("with reduced motion nothing animates, the entrance included", async () => {
    const state = JSON.parse(readFileSync(join(fixturesDir, "main", "starting.json"), "utf8"));
    const { page } = await openPage({ pageState: state, fragment: "starting", reducedMotion: "reduce" });
    try {
      await page.waitForSelector('html[data-page="starting"]');
      assert.equal(await animationOf(page, ".tessellon-mark__part--2"), "none");
      assert.equal(await animationOf(page, ".shell__step--active .shell__step-mark"), "none");
    } finally {
      await page.close();
    }
    const waiting = await openPage({ reducedMotion: "reduce" });
    try {
      await waiting.page.waitForSelector(".tessellon-mark--entering");
      assert.equal(await animationOf(waiting.page, ".tessellon-mark__part--0"), "none");
    } finally {
      await waiting.page.close();
    }
  });
});

describe("the page talks to the native side", () => {
  const load = (window, name) => JSON.parse(readFileSync(join(fixturesDir, window, `${name}.json`), "utf8"));

  test("a push while the first pull is pending is shown", async () => {
    const { page, pageErrors } = await openPage({});
    try {
      await page.waitForSelector(".shell__card");
      await page.evaluate((state) => window.__standIn.push(state), load("main", "service-stopped"));
      await page.waitForSelector('html[data-page="service-stopped"]');
      assert.equal(await page.locator("#page-title").textContent(), "The local service stopped");
      await expectClean(page, pageErrors);
    } finally {
      await page.close();
    }
  });

  test("a fragment change pulls again", async () => {
    const { page } = await openPage({ pageState: load("main", "open-folder-choose"), fragment: "open-folder" });
    try {
      await page.waitForSelector('html[data-page="open-folder"]');
      await page.evaluate((state) => window.__standIn.setPageState(state), load("main", "signing-in"));
      await page.evaluate(() => {
        window.location.hash = "signing-in";
      });
      await page.waitForSelector('html[data-page="signing-in"]');
      const pulls = (await standIn(page)).calls.filter((call) => call.command === "page_state");
      assert.equal(pulls.length, 2);
    } finally {
      await page.close();
    }
  });

  test("the folder set-up prompt's three buttons stand on one line", async () => {
    const { page } = await openPage({ pageState: load("main", "open-folder-consent"), fragment: "open-folder" });
    try {
      await page.waitForSelector('html[data-page="open-folder"]');
      const lines = await page.evaluate(() => {
        const buttons = [...document.querySelectorAll("#root .shell__actions button")];
        return {
          labels: buttons.map((button) => button.textContent),
          middles: new Set(buttons.map((button) => {
            const box = button.getBoundingClientRect();
            return Math.round(box.top + box.height / 2);
          })).size,
        };
      });
      assert.deepEqual(lines, { labels: ["Set up", "Choose another folder", "Skip"], middles: 1 });
    } finally {
      await page.close();
    }
  });

  test("Get started sends the check box as it is at the click", async () => {
    const { page } = await openPage({ pageState: load("main", "welcome"), fragment: "welcome" });
    try {
      await page.waitForSelector('html[data-page="welcome"]');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Get started");
      await page.click("label[for=add-to-path]");
      await page.click("text=Get started");
      const { calls } = await standIn(page);
      assert.deepEqual(calls.at(-1), { command: "welcome_continue", args: { addToPath: false } });
    } finally {
      await page.close();
    }
  });

  test("the main control has the focus from the start, and its ring shows only once a key is used", async () => {
    const { page } = await openPage({ pageState: load("main", "welcome"), fragment: "welcome" });
    try {
      await page.waitForSelector('html[data-page="welcome"]');
      const ring = () => page.evaluate(() => ({ on: document.activeElement?.textContent, outline: getComputedStyle(document.activeElement).outlineStyle }));
      assert.deepEqual(await ring(), { on: "Get started", outline: "none" });
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      assert.deepEqual(await ring(), { on: "Get started", outline: "solid" });
    } finally {
      await page.close();
    }
  });

  test("Escape closes the agents window and does nothing in settings", async () => {
    const agents = await openPage({ window: "agents", pageState: load("agents", "agents-restart") });
    try {
      await agents.page.waitForSelector('html[data-page="agents"]');
      await agents.page.keyboard.press("Escape");
      const { calls } = await standIn(agents.page);
      assert.deepEqual(calls.at(-1), { command: "close_agents", args: {} });
    } finally {
      await agents.page.close();
    }
    const settings = await openPage({ window: "settings", pageState: load("settings", "settings") });
    try {
      await settings.page.waitForSelector('html[data-page="settings"]');
      await settings.page.keyboard.press("Escape");
      const { calls } = await standIn(settings.page);
      assert.deepEqual(
        calls.map((call) => call.command),
        ["page_state"],
      );
    } finally {
      await settings.page.close();
    }
  });

  test("the title-bar strip drags the window and a double click toggles maximise", async () => {
    const { page } = await openPage({ pageState: load("main", "blank"), fragment: "blank" });
    try {
      await page.waitForSelector('html[data-page="blank"]');
      await page.dblclick(".shell__titlebar");
      const commands = (await standIn(page)).calls.map((call) => call.command).filter((name) => name.startsWith("plugin:"));
      assert.deepEqual(commands, ["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);
    } finally {
      await page.close();
    }
  });

  test("See error reveals the detail as selectable monospace text", async () => {
    const { page, pageErrors } = await openPage({ pageState: load("main", "service-stopped"), fragment: "service-stopped" });
    try {
      await page.waitForSelector('html[data-page="service-stopped"]');
      await page.click("text=See error");
      const detail = page.locator("#error-detail");
      assert.ok(await detail.isVisible());
      const style = await detail.evaluate((element) => {
        const computed = getComputedStyle(element);
        return { whiteSpace: computed.whiteSpace, userSelect: computed.userSelect, overflow: computed.overflow };
      });
      assert.deepEqual(style, { whiteSpace: "pre", userSelect: "text", overflow: "auto" });
      assert.equal(await page.locator("text=Hide error").getAttribute("aria-expanded"), "true");
      await expectClean(page, pageErrors);
      await page.screenshot({ path: join(artifactsDir, "main--service-stopped-detail-open.png"), animations: "disabled" });
    } finally {
      await page.close();
    }
  });

  test("a copy of the sign-in link that the clipboard refuses shows the link", async () => {
    const { page } = await openPage({ pageState: load("main", "signing-in"), fragment: "signing-in" });
    try {
      await page.waitForSelector('html[data-page="signing-in"]');
      await page.evaluate(() => {
        Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) } });
        document.execCommand = () => false;
      });
      await page.click("text=Copy link");
      await page.waitForSelector(".shell__link-field:not([hidden])");
      assert.equal(await page.locator(".shell__card > .shell__note").textContent(), "Copy the link below.");
    } finally {
      await page.close();
    }
  });
});
