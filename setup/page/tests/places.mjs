// What the page's tests answer `places` with: a nearly full system drive and a roomy second drive,
// no saved root, the product not installed. Shared by the unit tests and the browser tests.
const GIB = 1024 ** 3;

export const PLACES = {
  drives: [
    { name: 'C:', mount: 'C:\\', total: 476 * GIB, free: 21 * GIB, removable: false },
    { name: 'D:', mount: 'D:\\', total: 931 * GIB, free: 410 * GIB, removable: false },
  ],
  defaultDir: 'C:\\Users\\me\\AppData\\Local',
  root: null,
  brellDir: null,
};
