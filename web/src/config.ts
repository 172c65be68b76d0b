// Deployment values, fixed when the page is built (see the native build
// settings OSTREL_SERVER_BASE_URL, OSTREL_PAGE_SIGNING_KEY, OSTREL_ACCOUNT_URL).
export const SERVER_URL: string = (import.meta.env.VITE_OSTREL_SERVER_URL ?? 'https://api.ostrel.app').replace(/\/+$/, '');
export const pageSigningKey: string = import.meta.env.VITE_OSTREL_PAGE_SIGNING_KEY ?? '';
export const ACCOUNT_URL: string = import.meta.env.VITE_OSTREL_ACCOUNT_URL ?? 'https://ostrel.app/account';
export const PRODUCT_NAME = 'Ostrel';
export const APP_VERSION = '1.0.0';
