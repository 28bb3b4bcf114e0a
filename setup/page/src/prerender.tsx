// Build time only: the markup of the page's first frame and of the not-found page.
import { renderToString } from 'preact-render-to-string';
import { NotFound } from './NotFound';
import { SetupPage } from './SetupPage';

export function renderPage(): string {
  return renderToString(<SetupPage />);
}

export function renderNotFound(): string {
  return renderToString(<NotFound />);
}
