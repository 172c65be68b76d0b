/// <reference types="vite/client" />
interface ImportMetaEnv {
  readonly VITE_OSTREL_SERVER_URL?: string;
  readonly VITE_OSTREL_PAGE_SIGNING_KEY?: string;
  readonly VITE_OSTREL_ACCOUNT_URL?: string;
}
interface ImportMeta {
  readonly env: ImportMetaEnv;
}
