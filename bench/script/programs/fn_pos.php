<?php
$s = 'abcdefghij';
$n = 0;
for ($i = 1; $i <= 100000; $i++) { $n = $n + strpos($s, 'fgh') + 1; }
echo $n;
