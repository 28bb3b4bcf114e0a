/** The page for an address the wizard does not have; nothing in the wizard links to it. */
export function NotFound() {
  return (
    <div class="not-found">
      <h1 class="headline">Nothing here.</h1>
      <p class="lead">This page is not part of Tovarine Setup.</p>
    </div>
  );
}
