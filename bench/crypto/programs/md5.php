<?php
$h = "seed";
for ($i = 1; $i <= 100000; $i++) { $h = md5($h); }
echo $h;
