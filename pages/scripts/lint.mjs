// Checks the page's sources against the rules in lint_rules.mjs.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { checkDocument, checkSource } from "./lint_rules.mjs";

const pages = dirname(dirname(fileURLToPath(import.meta.url)));
const ROOTS = ["src", "packages/i18n/src"];

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(?:ts|js|mjs)$/.test(name) ? [path] : [];
  });
}

const files = ROOTS.flatMap((root) => sources(join(pages, root)));
let problems = 0;
const report = (file, found) => {
  for (const { line, message } of found) {
    console.error(`${relative(pages, file)}:${line}: ${message}`);
    problems += 1;
  }
};
for (const file of files) report(file, checkSource(readFileSync(file, "utf8")));
const documentPath = join(pages, "index.html");
report(documentPath, checkDocument(readFileSync(documentPath, "utf8")));

console.log(`lint: ${files.length + 1} files checked, ${problems} problem${problems === 1 ? "" : "s"}`);
process.exit(problems === 0 ? 0 : 1);
