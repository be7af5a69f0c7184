import i18next, { type i18n } from "i18next";

/** The record every copy of the wrapper on a page shares. */
export interface SharedI18n {
  readonly i18n: i18n;
  readonly version: string;
  warned: boolean;
  readonly owners: Map<string, string>;
}

const KEY = Symbol.for("tessellon/i18n");

type Holder = { [KEY]?: SharedI18n };

function createInstance(): i18n {
  const instance = i18next.createInstance();
  // Synchronous init: there is nothing to load, and the first render must
  // already see the catalog.
  void instance.init({
    lng: "en",
    fallbackLng: "en",
    supportedLngs: ["en"],
    resources: {},
    ns: [],
    defaultNS: false,
    nsSeparator: false,
    returnNull: false,
    initAsync: false,
    showSupportNotice: false,
    interpolation: { escapeValue: false },
  });
  return instance;
}

/**
 * The page's one shared record, made by the first copy of the wrapper that
 * runs. A copy of another version reuses it and warns once per page.
 */
export function acquireShared(version: string): SharedI18n {
  const holder = globalThis as Holder;
  const existing = holder[KEY];
  if (existing === undefined) {
    const made: SharedI18n = {
      i18n: createInstance(),
      version,
      warned: false,
      owners: new Map(),
    };
    holder[KEY] = made;
    return made;
  }
  if (existing.version !== version && !existing.warned) {
    console.warn(
      `@tessellon/i18n ${version} found ${existing.version} already loaded; the first copy is reused. Keep one version of it in the host.`,
    );
    existing.warned = true;
  }
  return existing;
}
