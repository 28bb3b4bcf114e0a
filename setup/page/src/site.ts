// The maker's web site, chosen when the page is built.
declare const __TOVARINE_WEBSITE__: string;

const base = __TOVARINE_WEBSITE__.replace(/\/+$/, '');

export const TERMS_URL = `${base}/terms`;
export const PRIVACY_URL = `${base}/privacy`;
export const SUPPORT_URL = `${base}/support`;
