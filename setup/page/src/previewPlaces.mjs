// The drives the browser preview answers `places` with: a nearly full system drive and a roomy
// second drive, no saved root, the product not installed. Plain JavaScript, so that the browser
// tests (Node, no TypeScript step) answer with the same drives as the unit tests and the preview.
const GIB = 1024 ** 3;

export function previewPlaces() {
  return {
    drives: [
      { name: 'C:', mount: 'C:\\', total: 476 * GIB, free: 21 * GIB, removable: false },
      { name: 'D:', mount: 'D:\\', total: 931 * GIB, free: 410 * GIB, removable: false },
    ],
    defaultDir: 'C:\\Users\\you\\AppData\\Local',
    root: null,
    brellDir: null,
  };
}
