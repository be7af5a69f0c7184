import { commandButton } from "../blocks";
import { t } from "../catalog";
import { el } from "../dom";
import type { NoticeView } from "../page_state";
import type { RenderContext } from "./context";

function isAgentsStage(stage: NoticeView["stage"]): boolean {
  return stage === "agents-running" || stage === "finish-updating";
}

export type NoticeLayout = "strip" | "update" | "note";

export function noticeLayout(view: NoticeView): NoticeLayout {
  if (isAgentsStage(view.stage) && view.kind === "note") return "strip";
  if (view.kind === "update") return "update";
  return "note";
}

export function noticeView(view: NoticeView, { api }: RenderContext): HTMLElement {
  const tone = view.tone === "danger" ? "danger" : "info";
  const icon = el("span", { class: "notice__icon", "aria-hidden": "true" });
  const title = el("p", { class: "notice__title" }, view.title);
  const body = view.body !== undefined ? el("p", { class: "notice__body" }, view.body) : null;
  const action = (className?: string): HTMLButtonElement | null =>
    view.linkLabel !== undefined
      ? commandButton(view.linkLabel, () => api.noticeAction(), { primary: true, className })
      : null;
  const laterText = t("notice.later");
  const dismiss = (): HTMLButtonElement => {
    const label = view.stage !== undefined ? laterText : t("notice.dismiss");
    return commandButton("×", () => api.dismissNotice(), {
      className: "notice__dismiss",
      attributes: { "aria-label": label, title: label },
    });
  };
  const layout = noticeLayout(view);

  if (layout === "strip") {
    return el("div", { class: `notice notice--strip notice--${tone}`, role: "status" }, icon, title, action("notice__review"));
  }

  if (layout === "update") {
    const agentsStage = isAgentsStage(view.stage);
    const buttons = [
      view.stage !== undefined && !agentsStage
        ? commandButton(laterText, () => api.dismissNotice(), { className: "notice__later" })
        : null,
      action(),
    ].filter((button): button is HTMLButtonElement => button !== null);
    return el(
      "div",
      { class: `notice notice--update notice--${tone}`, role: "status" },
      icon,
      title,
      body,
      view.progress !== undefined
        ? el(
            "div",
            { class: "notice__progress-row" },
            el("progress", {
              class: "notice__progress",
              max: 100,
              value: view.progress,
              "aria-label": t("notice.downloading"),
            }),
            el("span", { class: "notice__percent", "aria-hidden": "true" }, `${view.progress}%`),
          )
        : null,
      buttons.length > 0 ? el("div", { class: "notice__actions" }, buttons) : null,
      agentsStage ? null : dismiss(),
    );
  }

  const link = action();
  return el(
    "div",
    { class: `notice notice--${tone}`, role: "status" },
    icon,
    el("div", { class: "notice__content" }, title, body, link ? el("div", { class: "notice__actions" }, link) : null),
    dismiss(),
  );
}
