// Serves dist/ on 127.0.0.1 the way the desktop app serves its embedded
// table: content types from the manifest, the page's policy with the script
// hashes on HTML answers, and any unknown path answered with the document.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

export function pagePolicy(manifest, page = "/index.html") {
  const scripts = [...manifest.csp.global, ...(manifest.csp.pages[page] ?? [])];
  return [
    "default-src 'self'",
    `script-src 'self' ${scripts.join(" ")}`,
    // Stricter than the app's own policy: the pages must not need inline styles.
    "style-src 'self'",
    "img-src 'self' data:",
    "font-src 'self'",
    "connect-src ipc: http://ipc.localhost",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
    "frame-src 'none'",
  ].join("; ");
}

/**
 * Starts the server; `alter(path, bytes)` may change an answer's body (the
 * policy keeps the built hashes). Resolves with its origin and a close().
 */
export async function serveDist(distDir, manifest, alter = (_path, bytes) => bytes) {
  const entries = new Map(manifest.files.map((file) => [file.path, file]));
  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    let path = url.pathname.replace(/\/$/, "") || "/index.html";
    if (!entries.has(path)) path = "/index.html";
    const entry = entries.get(path);
    const body = alter(path, readFileSync(join(distDir, ...path.slice(1).split("/"))));
    const headers = { "Content-Type": entry.contentType, "Cache-Control": "no-store" };
    if (path.endsWith(".html")) headers["Content-Security-Policy"] = pagePolicy(manifest, path);
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
