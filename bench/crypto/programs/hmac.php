<?php
$h = "seed";
for ($i = 1; $i <= 100000; $i++) { $h = hash_hmac("sha256", $h, "key"); }
echo $h;
