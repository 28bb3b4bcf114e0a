import preact from '@preact/preset-vite';
import { defineConfig, type Plugin } from 'vite';

// The maker's web site; the build passes the configured one, a placeholder serves elsewhere.
const website = process.env.TOVARINE_WEBSITE || 'https://tovarine.example/';

/**
 * Preloads the Latin subset of both font families (the only subsets the wizard's own texts use)
 * and loads the page script without blocking the parser.
 */
function fontPreloads(): Plugin {
  return {
    name: 'tovarine-font-preloads',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const fonts = Object.keys(ctx.bundle ?? {})
          .filter((f) => /(manrope|bricolage-grotesque)-latin-wght-normal.*\.woff2$/.test(f))
          .sort();
        const links = fonts
          .map((f) => `<link rel="preload" href="/${f}" as="font" type="font/woff2" crossorigin>`)
          .join('\n    ');
        return html
          .replace('<link rel="preload" href="/brell.webp"', `${links}\n    <link rel="preload" href="/brell.webp"`)
          .replace(/<script type="module" crossorigin/g, '<script type="module" async crossorigin');
      },
    },
  };
}

export default defineConfig({
  define: { __TOVARINE_WEBSITE__: JSON.stringify(website) },
  cacheDir: process.env.TOVARINE_PAGE_CACHE || 'node_modules/.vite',
  plugins: [
    preact(),
    fontPreloads(),
  ],
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
});
