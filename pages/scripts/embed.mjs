// Turns dist/ into what the desktop binary embeds: every file Brotli-
// compressed beside a manifest with its path, content type and SHA-256, and
// the script hashes the content security policy must list.
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, extname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const pages = dirname(dirname(fileURLToPath(import.meta.url)));
const distDir = join(pages, "dist");
const embedDir = join(pages, "dist-embed");

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
  ".png": "image/png",
  ".woff2": "font/woff2",
  ".json": "application/json",
};
const TEXT_TYPES = new Set([".html", ".js", ".css", ".svg", ".json"]);

function fail(message) {
  console.error(`embed: ${message}`);
  process.exit(1);
}

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

function sha256(bytes) {
  return createHash("sha256").update(bytes).digest("base64");
}

function cspSource(bytes) {
  return `'sha256-${sha256(bytes)}'`;
}

/** The text between the tags of every inline script of a document. */
function inlineScripts(html) {
  const found = [];
  const pattern = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (const match of html.matchAll(pattern)) {
    if (/\bsrc\s*=/i.test(match[1])) continue;
    found.push(match[2]);
  }
  return found;
}

function moduleScripts(html) {
  const found = [];
  for (const match of html.matchAll(/<script\b([^>]*)>/gi)) {
    const src = /\bsrc\s*=\s*"([^"]+)"/i.exec(match[1]);
    if (src) found.push(src[1]);
  }
  return found;
}

let distFiles;
try {
  distFiles = filesUnder(distDir).sort();
} catch {
  fail("dist/ is missing: run vite build first");
}

const keyOf = (path) => `/${relative(distDir, path).split(sep).join("/")}`;
const byExtension = (ext) => distFiles.filter((path) => extname(path) === ext);
if (byExtension(".js").length === 0) fail("expected scripts, found none");
if (byExtension(".css").length !== 1) fail(`expected one stylesheet, found ${byExtension(".css").length}`);
if (!distFiles.some((path) => keyOf(path) === "/index.html")) fail("dist/index.html is missing");

rmSync(embedDir, { recursive: true, force: true });
mkdirSync(embedDir, { recursive: true });

const files = distFiles.map((path) => {
  const ext = extname(path);
  const contentType = CONTENT_TYPES[ext];
  if (contentType === undefined) fail(`no content type for ${keyOf(path)}`);
  const bytes = readFileSync(path);
  const compressed = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: TEXT_TYPES.has(ext) ? constants.BROTLI_MODE_TEXT : constants.BROTLI_MODE_GENERIC,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  const file = `${relative(distDir, path).split(sep).join("/")}.br`;
  mkdirSync(dirname(join(embedDir, file)), { recursive: true });
  writeFileSync(join(embedDir, file), compressed);
  return {
    path: keyOf(path),
    contentType,
    file,
    size: bytes.length,
    compressedSize: compressed.length,
    sha256: sha256(bytes),
  };
});

const html = readFileSync(join(distDir, "index.html"), "utf8");
const modules = moduleScripts(html);
if (modules.length !== 1) fail(`index.html should load one script module, found ${modules.length}`);
const moduleFile = join(distDir, ...modules[0].replace(/^\//, "").split("/"));
const inline = inlineScripts(html);
if (inline.length === 0) fail("index.html lost its inline theme boot");

const manifest = {
  version: 1,
  files,
  csp: {
    // The entry module first, then the scripts it imports.
    global: [moduleFile, ...byExtension(".js").filter((path) => path !== moduleFile)].map((path) =>
      cspSource(readFileSync(path)),
    ),
    pages: { "/index.html": inline.map((text) => cspSource(Buffer.from(text, "utf8"))) },
  },
};
writeFileSync(join(embedDir, "manifest.json"), `${JSON.stringify(manifest, null, 2)}\n`);

const stored = files.reduce((sum, file) => sum + file.compressedSize, 0);
const content = files.reduce((sum, file) => sum + file.size, 0);
for (const file of files) console.log(`embed: ${file.path}  ${file.size} → ${file.compressedSize} bytes`);
console.log(`embed: ${files.length} files, ${content} bytes stored as ${stored} in dist-embed/`);
