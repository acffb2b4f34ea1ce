<?php for ($k = 1; $k <= 10000; $k++) { ?><table>
<?php for ($i = 1; $i <= 20; $i++) { ?><tr><td><?= $i ?></td><td>row <?= $k ?></td></tr>
<?php } ?></table>
<?php } ?>
