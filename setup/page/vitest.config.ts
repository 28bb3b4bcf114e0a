import preact from '@preact/preset-vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: { __TOVARINE_WEBSITE__: JSON.stringify('https://tovarine.example/') },
  plugins: [preact()],
  test: {
    environment: 'happy-dom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/unit/setup.ts'],
    // Screen changes run on real animation frames; a busy machine only makes them slower.
    testTimeout: 30_000,
  },
});
