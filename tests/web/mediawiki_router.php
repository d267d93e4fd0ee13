<?php
// Wikimedia's URL layout on PHP's built-in server: pages at /wiki/Title, the
// entry points at /w/*.php, uploads at /images/, and a thumbnail made by the
// 404 handler on its first request, so that the API hands out thumbnail URLs
// without rendering them first. The document root is DIR/www, where w/ links
// to Debian's read-only MediaWiki code; the settings file is DIR's own.
define( 'MW_CONFIG_FILE', dirname( $_SERVER['DOCUMENT_ROOT'] ) . '/LocalSettings.php' );

$root = $_SERVER['DOCUMENT_ROOT'];
$path = rawurldecode( parse_url( $_SERVER['REQUEST_URI'], PHP_URL_PATH ) ?? '/' );

// The same request log as httpserver.py's (without "sent"): a line in
// requests.log.begun when a request starts and one in requests.log once its
// answer is made, so that a test can wait for the ones still going.
// mediawiki.py's own readiness probe is left out.
function logRequest( string $file, array $entry ): void {
	if ( isset( $_SERVER['HTTP_X_READINESS_PROBE'] ) ) {
		return;
	}
	file_put_contents( dirname( $_SERVER['DOCUMENT_ROOT'] ) . "/$file",
		json_encode( $entry, JSON_UNESCAPED_SLASHES ) . "\n", FILE_APPEND | LOCK_EX );
}
logRequest( 'requests.log.begun', [ 'path' => $_SERVER['REQUEST_URI'] ] );
$static = false;
register_shutdown_function( static function () use ( $root, $path, &$static ) {
	// PHP itself serves a static file once the router is done.
	$status = $static ? ( is_file( $root . $path ) ? 200 : 404 ) : http_response_code();
	logRequest( 'requests.log', [
		'path' => $_SERVER['REQUEST_URI'],
		'method' => $_SERVER['REQUEST_METHOD'],
		'status' => $status,
		'if_none_match' => $_SERVER['HTTP_IF_NONE_MATCH'] ?? '',
		'if_modified_since' => $_SERVER['HTTP_IF_MODIFIED_SINCE'] ?? '',
		'user_agent' => $_SERVER['HTTP_USER_AGENT'] ?? '',
		'accept_encoding' => $_SERVER['HTTP_ACCEPT_ENCODING'] ?? '',
	] );
} );
$entryPoints = [ 'index.php', 'api.php', 'load.php', 'thumb.php', 'thumb_handler.php', 'rest.php',
	'opensearch_desc.php' ];

function runEntryPoint( string $root, string $name ): bool {
	$_SERVER['SCRIPT_NAME'] = $_SERVER['PHP_SELF'] = "/w/$name";
	$_SERVER['SCRIPT_FILENAME'] = "$root/w/$name";
	require "$root/w/$name";
	return true;
}

if ( $path === '/' || str_starts_with( $path, '/wiki/' ) ) {
	return runEntryPoint( $root, 'index.php' );
}
if ( preg_match( '#^/w/([a-z_]+\.php)(/|$)#', $path, $m ) && in_array( $m[1], $entryPoints, true ) ) {
	return runEntryPoint( $root, $m[1] );
}
if ( str_starts_with( $path, '/images/thumb/' ) && !is_file( $root . $path ) ) {
	return runEntryPoint( $root, 'thumb_handler.php' );
}
if ( str_starts_with( $path, '/images/' ) || str_starts_with( $path, '/w/resources/' ) ||
	str_starts_with( $path, '/w/skins/' ) ) {
	$static = true;
	return false;
}
http_response_code( 404 );
return true;
