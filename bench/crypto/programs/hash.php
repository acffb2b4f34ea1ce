<?php
$h = "seed";
for ($i = 1; $i <= 100000; $i++) { $h = hash("sha256", $h); }
echo $h;
