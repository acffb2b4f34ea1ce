<?php
$ts = mktime(14, 5, 9, 3, 7, 2024);
$t = '';
for ($i = 1; $i <= 100000; $i++) { $t = date('Y-m-d H:i:s', $ts + $i); }
echo $t;
