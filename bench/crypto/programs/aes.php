<?php
// AES-128-ECB of one zero-filled block, key zero-filled to 16 bytes, as lower-case hex.
$key = str_pad("key", 16, "\0");
$x = "";
for ($i = 1; $i <= 100000; $i++) {
    $x = bin2hex(openssl_encrypt(str_pad("block" . $i, 16, "\0"), "aes-128-ecb", $key, OPENSSL_RAW_DATA | OPENSSL_ZERO_PADDING));
}
echo $x;
