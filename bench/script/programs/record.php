<?php
$r = [];
for ($i = 1; $i <= 100000; $i++) { $r['key' . $i] = $i; }
$s = 0;
for ($i = 1; $i <= 100000; $i++) { $s = $s + $r['key' . $i]; }
echo $s;
