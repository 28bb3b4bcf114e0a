import '@fontsource-variable/manrope';
import '@fontsource-variable/bricolage-grotesque';
import './styles.css';
import { hydrate } from 'preact';
import { SetupPage } from './SetupPage';

// index.html already holds SetupPage's first frame, rendered at build time; the script takes over
// those elements in place instead of drawing them again, so nothing flashes.
const target = document.getElementById('app');
if (target) hydrate(<SetupPage />, target);
