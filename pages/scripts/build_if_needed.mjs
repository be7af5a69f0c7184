// Builds the page when dist-embed/ is missing or older than any of its inputs.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const pages = dirname(dirname(fileURLToPath(import.meta.url)));
const INPUTS = ["index.html", "vite.config.ts", "package.json", "src", "public", "packages/i18n/src", "scripts/embed.mjs"];
const output = join(pages, "dist-embed", "manifest.json");

function newest(path) {
  if (!existsSync(path)) return 0;
  const stat = statSync(path);
  if (!stat.isDirectory()) return stat.mtimeMs;
  return Math.max(stat.mtimeMs, ...readdirSync(path).map((name) => newest(join(path, name))));
}

const builtAt = existsSync(output) ? statSync(output).mtimeMs : 0;
const changedAt = Math.max(...INPUTS.map((input) => newest(join(pages, input))));
if (builtAt > changedAt && existsSync(join(pages, "dist", "index.html"))) {
  console.log("build: dist/ is up to date");
} else {
  const run = spawnSync("npm", ["run", "build"], { cwd: pages, stdio: "inherit" });
  process.exit(run.status ?? 1);
}
