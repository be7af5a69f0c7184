import type { TFunction } from "i18next";
import { acquireShared } from "./shared";

export const VERSION = "0.1.0";

/** The product's name, the value of every `{{product}}` placeholder. */
export const PRODUCT_NAME = "Tessellon";

/** A catalog: groups of texts, nested by the dots of their keys. */
export interface Texts {
  readonly [name: string]: string | Texts;
}

export type Values = Readonly<Record<string, unknown>>;

/** Looks a key up in one namespace and fills in its placeholders. */
export type Translate = (key: string, values?: Values) => string;

export interface Catalog {
  readonly t: Translate;
}

const LANGUAGE = "en";

function ownerOf(moduleUrl: string): string {
  const cut = moduleUrl.search(/[?#]/);
  return cut < 0 ? moduleUrl : moduleUrl.slice(0, cut);
}

/**
 * Adds the English texts of one namespace to the shared instance. The same
 * texts again are a no-op (a module evaluated twice); other texts replace the
 * old ones only when they come from the module that registered them first.
 */
export function registerCatalog(namespace: string, texts: Texts, moduleUrl: string): void {
  const shared = acquireShared(VERSION);
  const { i18n, owners } = shared;
  const owner = ownerOf(moduleUrl);
  if (i18n.hasResourceBundle(LANGUAGE, namespace)) {
    const current: unknown = i18n.getResourceBundle(LANGUAGE, namespace);
    if (JSON.stringify(current) === JSON.stringify(texts)) return;
    if (owner === "" || owner !== owners.get(namespace)) {
      throw new Error(
        `The i18n namespace "${namespace}" is already registered with other texts. Give each catalog its own namespace.`,
      );
    }
    i18n.removeResourceBundle(LANGUAGE, namespace);
  }
  i18n.addResourceBundle(LANGUAGE, namespace, texts);
  owners.set(namespace, owner);
}

/** Registers a catalog and gives its translator. */
export function defineCatalog(namespace: string, texts: Texts, moduleUrl: string): Catalog {
  registerCatalog(namespace, texts, moduleUrl);
  const fixed: TFunction = acquireShared(VERSION).i18n.getFixedT(LANGUAGE, namespace);
  const t: Translate = (key, values) => String(fixed(key, values ?? {}));
  return { t };
}
