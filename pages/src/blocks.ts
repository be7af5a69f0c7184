import { t } from "./catalog";
import { el, type Attributes, type Child } from "./dom";
import { productMark } from "./product_mark";

/** The attribute the window layer reads: a press here drags the window. */
export const DRAG_REGION_ATTRIBUTE = "data-drag-region";

export function statusLine(...children: Child[]): HTMLParagraphElement {
  return el("p", { class: "shell__status", role: "status" }, ...children);
}

export function errorLine(text: string, extraClass?: string): HTMLParagraphElement {
  const classes = extraClass ? `shell__error ${extraClass}` : "shell__error";
  return el("p", { class: classes, role: "alert" }, text);
}

export function noteLine(...children: Child[]): HTMLParagraphElement {
  return el("p", { class: "shell__note" }, ...children);
}

export interface CardParts {
  title: string;
  lede?: Child;
  busy: boolean;
  body?: readonly Child[];
  actions?: readonly (HTMLElement | null | undefined | false)[];
  /** Plays the mark's entrance (the first waiting card of a document). */
  entering?: boolean;
}

export function shellCard(parts: CardParts): HTMLDivElement {
  const actions = (parts.actions ?? []).filter((action): action is HTMLElement => !!action);
  return el(
    "div",
    { class: "shell" },
    el("div", { class: "shell__titlebar", [DRAG_REGION_ATTRIBUTE]: true }),
    el(
      "main",
      { class: "shell__main", "aria-busy": parts.busy ? "true" : "false" },
      el(
        "section",
        { class: "shell__card", "aria-labelledby": "page-title" },
        productMark(parts.busy, parts.entering ?? false),
        el("h1", { id: "page-title", class: "shell__title" }, parts.title),
        parts.lede !== undefined && parts.lede !== null && parts.lede !== ""
          ? el("p", { class: "shell__lede" }, parts.lede)
          : null,
        ...(parts.body ?? []),
        actions.length > 0 ? el("div", { class: "shell__actions" }, ...actions) : null,
      ),
    ),
  );
}

export interface ButtonOptions {
  link?: boolean;
  primary?: boolean;
  disabled?: boolean;
  autofocus?: boolean;
  /** Classes added after the button's own. */
  className?: string;
  attributes?: Attributes;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error === null || error === undefined) return "";
  if (typeof error === "object" && "message" in error && typeof error.message === "string") return error.message;
  return String(error);
}

/** Shows a failed command under the card or settings view that holds the button. */
export function showActionError(button: Element, error: unknown): void {
  const holder = button.closest(".shell__card, .settings");
  if (holder === null) return;
  for (const old of holder.querySelectorAll(":scope > .shell__error--action")) old.remove();
  const text = messageOf(error).trim() === "" ? t("common.somethingWentWrong") : messageOf(error);
  holder.append(errorLine(text, "shell__error--action"));
}

/**
 * A button that runs one command. It stays disabled while the command runs and
 * shows the command's failure in its card.
 */
export function commandButton(
  label: Child,
  action: () => Promise<unknown> | unknown,
  options: ButtonOptions = {},
): HTMLButtonElement {
  let classes = options.link
    ? "shell__text-link"
    : options.primary
      ? "shell__button shell__button--primary"
      : "shell__button";
  if (options.className) classes += ` ${options.className}`;
  const button = el(
    "button",
    {
      ...options.attributes,
      type: "button",
      class: classes,
      disabled: options.disabled ?? false,
      "data-primary": options.autofocus ?? false,
    },
    label,
  );
  button.addEventListener("click", () => {
    if (button.disabled) return;
    button.disabled = true;
    // Called within the click itself: the clipboard wants the user's gesture.
    let running: Promise<unknown>;
    try {
      running = Promise.resolve(action());
    } catch (error) {
      running = Promise.reject(error);
    }
    running
      .catch((error: unknown) => showActionError(button, error))
      .finally(() => {
        if (button.isConnected) button.disabled = false;
      });
  });
  return button;
}

export interface Block {
  body: HTMLElement | null;
  actions: HTMLButtonElement[];
}

/** The hidden error detail with its "See error" and "Copy error" buttons. */
export function errorDetailBlock(
  detail: string | undefined,
  copyText: (text: string) => Promise<boolean>,
): Block {
  if (detail === undefined || detail === "") return { body: null, actions: [] };
  const pre = el(
    "pre",
    {
      id: "error-detail",
      class: "shell__error-detail",
      role: "region",
      "aria-label": t("errorDetail.region"),
      tabindex: 0,
      hidden: true,
    },
    detail,
  );
  const feedback = el("p", { class: "shell__note", role: "status" });
  const toggle = el(
    "button",
    { type: "button", class: "shell__button", "aria-expanded": "false", "aria-controls": "error-detail" },
    t("errorDetail.see"),
  );
  const setShown = (shown: boolean): void => {
    pre.hidden = !shown;
    toggle.textContent = shown ? t("errorDetail.hide") : t("errorDetail.see");
    toggle.setAttribute("aria-expanded", shown ? "true" : "false");
  };
  toggle.addEventListener("click", () => setShown(pre.hidden));
  const copy = commandButton(t("errorDetail.copy"), async () => {
    const copied = await copyText(detail);
    feedback.textContent = copied ? t("errorDetail.copied") : t("errorDetail.copyFailed");
    if (!copied) setShown(true);
  });
  return { body: el("div", { class: "shell__error-details" }, pre, feedback), actions: [toggle, copy] };
}

function isEnabled(element: Element): boolean {
  return !(element as HTMLButtonElement).disabled;
}

/** Focuses the view's main control: the marked one, else its first action. */
export function focusPrimary(root: ParentNode): void {
  const marked = Array.from(root.querySelectorAll<HTMLElement>("[data-primary]")).find(isEnabled);
  if (marked) {
    marked.focus();
    return;
  }
  const action = Array.from(root.querySelectorAll<HTMLElement>(".shell__actions button")).find(isEnabled);
  action?.focus();
}
