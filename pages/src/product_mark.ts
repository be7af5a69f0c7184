import { svg } from "./dom";

// Two brackets holding two small tiles: the product's mark.
const PARTS = [
  "M50 22H32a10 10 0 0 0-10 10v64a10 10 0 0 0 10 10h18V92H36V36h14Z",
  "M78 22h18a10 10 0 0 1 10 10v64a10 10 0 0 1-10 10H78V92h14V36H78Z",
  "M52 47a5 5 0 0 1 5-5h10a5 5 0 0 1 5 5v10a5 5 0 0 1-5 5H57a5 5 0 0 1-5-5Z",
  "M56 71a5 5 0 0 1 5-5h10a5 5 0 0 1 5 5v10a5 5 0 0 1-5 5H61a5 5 0 0 1-5-5Z",
];

export function productMark(busy: boolean, entering = false): SVGElement {
  const classes = ["tessellon-mark", "shell__mark"];
  if (busy) classes.push("tessellon-mark--animated");
  if (entering) classes.push("tessellon-mark--entering");
  return svg(
    "svg",
    {
      class: classes.join(" "),
      width: 64,
      height: 64,
      viewBox: "0 0 128 128",
      "aria-hidden": "true",
      focusable: "false",
    },
    PARTS.map((d, index) =>
      svg("path", { class: `tessellon-mark__part tessellon-mark__part--${index}`, d, fill: "currentColor" }),
    ),
  );
}
