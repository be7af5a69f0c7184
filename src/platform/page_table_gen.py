#!/usr/bin/env python3
"""Writes the C++ table of the app's page from the page build's dist-embed/ folder.

Usage: page_table_gen.py DIST_EMBED_DIR OUTPUT_CPP
"""
import json
import pathlib
import sys


def cxx_text(text: str) -> str:
    return json.dumps(text)  # a JSON string literal is a valid C++ literal for these texts


def main() -> int:
    embed = pathlib.Path(sys.argv[1])
    out = pathlib.Path(sys.argv[2])
    manifest = json.loads((embed / "manifest.json").read_text(encoding="utf-8"))
    if manifest.get("version") != 1:
        sys.exit(f"{embed}/manifest.json: unknown version {manifest.get('version')!r}")
    lines = [
        "// Generated from the page build's manifest; do not edit.",
        '#include "ipc/page_assets.hpp"',
        "",
        "namespace tessellon::ipc {",
        "namespace {",
    ]
    entries = []
    for index, entry in enumerate(manifest["files"]):
        data = (embed / entry["file"]).read_bytes()
        if len(data) != entry["compressedSize"]:
            sys.exit(f"{entry['file']}: {len(data)} bytes, the manifest says {entry['compressedSize']}")
        body = ",".join(str(b) for b in data)
        lines.append(f"constexpr std::uint8_t kFile{index}[] = {{{body}}};")
        entries.append(
            f"    {{{cxx_text(entry['path'])}, {cxx_text(entry['contentType'])}, kFile{index}, {entry['size']}u}},"
        )
    lines.append("constexpr PageAsset kFiles[] = {")
    lines.extend(entries)
    lines.append("};")
    global_hashes = manifest["csp"]["global"]
    lines.append("constexpr std::string_view kGlobal[] = {" + ", ".join(cxx_text(h) for h in global_hashes) + "};")
    pages = []
    for index, (path, hashes) in enumerate(sorted(manifest["csp"]["pages"].items())):
        lines.append(f"constexpr std::string_view kPage{index}[] = {{" + ", ".join(cxx_text(h) for h in hashes) + "};")
        pages.append(f"    {{{cxx_text(path)}, kPage{index}}},")
    lines.append("constexpr PageHashes kPages[] = {")
    lines.extend(pages)
    lines.append("};")
    lines += [
        "constexpr PageAssets kAssets{kFiles, kGlobal, kPages};",
        "}  // namespace",
        "",
        "const PageAssets& embedded_page_assets() { return kAssets; }",
        "",
        "}  // namespace tessellon::ipc",
        "",
    ]
    text = "\n".join(lines)
    if not out.exists() or out.read_text(encoding="utf-8") != text:
        out.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
